# Reading dates (DD.MM.YYYY and YYYYMMDD), moments and whole numbers of row values.
velmora_fuzz(rowvalues ${PROJECT_SOURCE_DIR}/src/db/display.cpp
  ${PROJECT_SOURCE_DIR}/src/core/platform_posix.cpp)
