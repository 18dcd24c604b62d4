// The three log files (access, error, console), console lines and alert sinks.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/result.h"

namespace velmora::core {

using Clock = std::chrono::system_clock;

//! The content of one access or error line.
struct LogRecord {
  std::string Host;
  std::string Method;
  std::string IP;
  std::string Agent;
  std::string URL;
  std::int32_t WS = 0;
  std::int32_t UID = 0;
  Clock::time_point Time{};
  int Status = 0;
  std::string Message;
};

//! Alert types.
inline constexpr int kAlertInfo = 0;
inline constexpr int kAlertError = 1;
inline constexpr int kAlertPanic = 2;

//! One alert handed to the sinks.
struct Alert {
  int Type = 0;
  std::string Message;
};

//! An alert sink. The server edition registers none.
class IAlert {
 public:
  virtual ~IAlert() = default;
  virtual void Send(const Alert& alert) = 0;
};

//! Adds a sink (start-up only).
void AddAlertSink(IAlert* sink);
//! Hands the alert to every sink.
void SendAlert(int type, std::string message);

//! Index of each log file.
inline constexpr int kAccessLog = 0;
inline constexpr int kErrorLog = 1;
inline constexpr int kConsoleLog = 2;

//! One log file with the memory the access log needs to fold runs of not-found answers.
class Logger {
 public:
  //! A logger over an open file descriptor (-1: lines are built but not written).
  explicit Logger(int fd = -1) : fd_(fd) {}
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;
  //! Builds the line of the record (folding applies when access is true) and writes it with one
  //! write call; returns the line built, empty when folding dropped it.
  std::string Write(const LogRecord& record, bool access);
  //! The file descriptor written to, -1 when none.
  int Fd() const;
  //! Replaces the file descriptor (the old one is not closed) and forgets the folding memory.
  void SetFd(int fd);
  //! Closes the file; later lines are built but not written.
  void Close();

 private:
  mutable std::mutex mutex_;  // guards the fields below and serialises the writes
  int fd_;
  std::string agent_;  // the cleaned agent of the previous access line
  std::string ip_;     // the client address of the previous access line
  int status_ = 0;     // the status recorded for the previous access line
};

//! The standard reason phrase of an HTTP status ("Not Found"); empty for an unknown status.
std::string_view StatusText(int status);

//! Opens log/access.log, log/error.log and log/console.log below AppDir (append, 0600); with
//! redirect, standard output and standard error go to console.log from here on.
Status LogInit(bool redirect);
//! Closes the log files.
void LogClose();
//! The logger of a file index.
Logger& Log(int index);

//! "14.12.26 16:20:30": the console and log time stamp in local time.
std::string TimeStamp(Clock::time_point t);

//! Writes one console line: the time stamp and the text, with one write call.
void PrintLine(std::string_view text);

//! Writes one console line: the time stamp and every value in its default text form.
template <class... Args>
void Println(const Args&... args) {
  std::string text;
  bool first = true;
  ((text += first ? "" : " ", text += fmt::format("{}", args), first = false), ...);
  PrintLine(text);
}

//! Println of the value, then the process ends with status 1.
template <class T>
[[noreturn]] void Fatal(const T& value) {
  Println(value);
  std::fflush(stdout);
  std::exit(1);
}
[[noreturn]] void Fatal(const Error& error);

//! Writes an error line of the record with the message, alerts the sinks, returns the message.
std::string LogErrorRecord(std::string_view message, LogRecord record);
//! An error of code that runs outside a request: Host "func", Method = the function name.
std::string ErrFunc(std::string_view function, std::string_view message);
//! Writes an access line of the record.
void LogAccessRecord(const LogRecord& record);

}  // namespace velmora::core
