# Search texts into full-text queries, snippets of texts and into HTML, and the case-folding LIKE.
velmora_fuzz(search
  ${PROJECT_SOURCE_DIR}/src/db/search_text.cpp
  ${PROJECT_SOURCE_DIR}/src/db/search_rank.cpp
  ${PROJECT_SOURCE_DIR}/src/db/like.cpp
  ${PROJECT_SOURCE_DIR}/src/sys/text.cpp)
find_package(ICU REQUIRED COMPONENTS uc)
find_package(SQLite3 REQUIRED)
target_link_libraries(fuzz_search PRIVATE ICU::uc SQLite::SQLite3)
