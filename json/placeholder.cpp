// Placeholder until the JSON reader lands.
