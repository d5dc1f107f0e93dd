# Writes OUT: the build stamp of the module and the tools, the date and time
# in the forms of __DATE__ ("Dec  5 2026") and __TIME__ ("04:11:27"), local
# time (SOURCE_DATE_EPOCH, when set, fixes it).
string(TIMESTAMP now "%b|%d|%Y|%H:%M:%S")
string(REPLACE "|" ";" parts "${now}")
list(GET parts 0 month)
list(GET parts 1 day)
list(GET parts 2 year)
list(GET parts 3 time)
string(REGEX REPLACE "^0" " " day "${day}")
file(WRITE "${OUT}.new"
  "// Generated at build time: when the module's sources were last built.\n"
  "#pragma once\n"
  "#define ARDAN_BUILD_DATE \"${month} ${day} ${year}\"\n"
  "#define ARDAN_BUILD_TIME \"${time}\"\n")
file(RENAME "${OUT}.new" "${OUT}")
