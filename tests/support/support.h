// Shared test fixtures: see the files next to this one.
#pragma once
