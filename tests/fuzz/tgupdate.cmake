# The reader of the updates Telegram delivers to the bots' webhooks.
velmora_fuzz(tgupdate ${PROJECT_SOURCE_DIR}/src/telegram/update.cpp
  ${PROJECT_SOURCE_DIR}/src/core/json.cpp)
