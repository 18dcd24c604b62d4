# Access and error line building of the log files (cleaning, cutting, path joining, folding).
velmora_fuzz(logline ${PROJECT_SOURCE_DIR}/src/core/log.cpp ${PROJECT_SOURCE_DIR}/src/core/app.cpp
  ${PROJECT_SOURCE_DIR}/src/core/platform_posix.cpp)
target_link_libraries(fuzz_logline PRIVATE yaml-cpp)
