// The protected file: data sealed with AES-256-GCM under a passphrase made of the application
// identity text and the installation's salt setting.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velmora::crypto::security {

//! The passphrase of protected files: the raw MD5 of the identity text followed by the salt.
std::array<unsigned char, 16> Passphrase(std::string_view identity, std::string_view salt);

//! Reads the file and opens it with the passphrase of the identity text and salt.
Result<std::string> ReadFile(const std::filesystem::path& path, std::string_view identity,
                             std::string_view salt);
//! Reads the file with the configured identity text (appid) and salt.
Result<std::string> ReadFile(const std::filesystem::path& path);

//! Seals the data with the passphrase of the identity text and salt and replaces the file
//! atomically (permission bits 0600).
Status WriteFile(const std::filesystem::path& path, std::string_view plain,
                 std::string_view identity, std::string_view salt);
//! Writes the file with the configured identity text (appid) and salt.
Status WriteFile(const std::filesystem::path& path, std::string_view plain);

}  // namespace velmora::crypto::security
