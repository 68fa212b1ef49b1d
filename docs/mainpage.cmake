# Writes the API reference's main page from the README: its title line and introduction
# (up to the first "## " heading) and its "## Usage" section (up to the next "## ").
# Usage: cmake -DREADME=<README.md> -DOUT=<mainpage.md> -P mainpage.cmake
file(READ ${README} text)
string(FIND "${text}" "\n## " introEnd)
string(FIND "${text}" "\n## Usage\n" usageStart)
if(introEnd EQUAL -1 OR usageStart EQUAL -1)
  message(FATAL_ERROR "${README}: no \"## Usage\" section for the API reference's main page")
endif()
string(SUBSTRING "${text}" 0 ${introEnd} intro)
math(EXPR bodyStart "${usageStart} + 1")
string(SUBSTRING "${text}" ${bodyStart} -1 usage)
string(FIND "${usage}" "\n## " usageEnd)
if(NOT usageEnd EQUAL -1)
  string(SUBSTRING "${usage}" 0 ${usageEnd} usage)
endif()
# The README's first line is its title; the main page carries it as the page title.
string(REGEX REPLACE "^# ([^\n]*)\n" "# \\1 {#mainpage}\n" intro "${intro}")
file(WRITE ${OUT} "${intro}\n\n${usage}\n
The units, one page each: @ref stream, @ref routing, @ref json, @ref stream_identifiers,
@ref carriers.\n")
