# Opening AES-256-GCM sealed data with a key derived once from a fixed passphrase.
velmora_fuzz(aesdecrypt ${PROJECT_SOURCE_DIR}/src/crypto/aes.cpp
  ${PROJECT_SOURCE_DIR}/src/crypto/digest.cpp)
target_link_libraries(fuzz_aesdecrypt PRIVATE OpenSSL::Crypto ZLIB::ZLIB)
