# Writes the API reference's main page from the README: its title line and introduction
# (up to the first "## " heading), then its "## Usage", "## Writing a serializer" and
# "## Using the installed library" sections (each up to the next "## "). Links to the pages
# of docs/ become references to those pages.
# Usage: cmake -DREADME=<README.md> -DOUT=<mainpage.md> -P mainpage.cmake
cmake_minimum_required(VERSION 3.25)
file(READ ${README} text)
string(FIND "${text}" "\n## " introEnd)
if(introEnd EQUAL -1)
  message(FATAL_ERROR "${README}: no \"## \" heading after the introduction")
endif()
string(SUBSTRING "${text}" 0 ${introEnd} page)
# The README's first line is its title; the main page carries it as the page title.
string(REGEX REPLACE "^# ([^\n]*)\n" "# \\1 {#mainpage}\n" page "${page}")

foreach(heading IN ITEMS "Usage" "Writing a serializer" "Using the installed library")
  string(FIND "${text}" "\n## ${heading}\n" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "${README}: no \"## ${heading}\" section for the API reference's main page")
  endif()
  math(EXPR start "${start} + 1")
  string(SUBSTRING "${text}" ${start} -1 section)
  string(LENGTH "## ${heading}\n" headingLength)
  string(SUBSTRING "${section}" ${headingLength} -1 rest)
  string(FIND "${rest}" "\n## " end)
  if(NOT end EQUAL -1)
    math(EXPR end "${end} + ${headingLength}")
    string(SUBSTRING "${section}" 0 ${end} section)
  endif()
  string(APPEND page "\n\n${section}")
endforeach()

# [text](docs/<page>.md): each page's id is its file name.
string(REGEX REPLACE "\\[([^]]*)\\]\\(docs/([a-z_]+)\\.md\\)" "@ref \\2 \"\\1\"" page "${page}")
file(WRITE ${OUT} "${page}\n
The units, one page each: @ref stream, @ref routing, @ref json, @ref stream_identifiers,
@ref carriers, @ref writing_a_serializer.\n")
