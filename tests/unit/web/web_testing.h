// Helpers of the web tests: requests built in memory, the access and error logs captured in
// memory files, and an alert sink that records what it is given.
#pragma once

#include <string>
#include <vector>

#include "core/log.h"
#include "web/http.h"

namespace velmora::web::testing {

//! A request as the listener hands it over; Host "h" and the remote address 10.0.0.5:5000
//! unless the headers or the address say otherwise.
Request MakeRequest(std::string method, std::string target, HeaderList headers = {},
                    std::string body = {}, std::string remote_addr = "10.0.0.5:5000");

//! The fields of a log line without its line end.
std::vector<std::string> Fields(const std::string& line);

//! The body a response sends: its bytes, or the stretch of a file it delivers, read whole.
std::string Sent(const Response& res);

//! Points the access and error loggers at memory files for the lifetime of the object (which
//! also clears the folding memory of the access log), and reads back what was written.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  //! The access lines written so far, each with its line end.
  std::vector<std::string> Access() const;
  //! The error lines written so far, each with its line end.
  std::vector<std::string> Errors() const;
  //! Forgets the lines and the folding memory of the access log.
  void Reset();

 private:
  int access_fd_ = -1;
  int error_fd_ = -1;
};

//! Every alert sent since the previous call (the recording sink is registered at start).
std::vector<core::Alert> TakeAlerts();

}  // namespace velmora::web::testing
