// Running the real program (or another) in a folder for a test, and talking to it over loopback.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

//! A child process with its standard input and output connected to pipes.
class Program {
 public:
  //! Starts the program in the folder; the input text is written to its standard input, which is
  //! then closed unless keep_stdin_open.
  Program(const std::string& path, const std::filesystem::path& cwd, const std::string& input = "",
          bool keep_stdin_open = false);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  //! Sends a signal to the child.
  void Signal(int sig);
  //! Waits for the exit; the exit status, or nothing after the timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  //! Everything the child wrote to standard output and standard error so far.
  std::string Output();
  int Pid() const { return pid_; }

 private:
  void Drain();
  int pid_ = -1;
  int out_fd_ = -1;
  int in_fd_ = -1;
  bool exited_ = false;
  int status_ = 0;
  std::string output_;
};

//! The fake S3 store (npm s3rver of tests/fixtures) on loopback, with the bucket, keeping its
//! objects in the folder and its output in the log file. node runs the script itself, so the
//! PID is the server's; it also ends with this process. Stopped when the object goes.
class FakeS3 {
 public:
  FakeS3(const std::filesystem::path& dir, int port, const std::string& bucket,
         const std::filesystem::path& log);
  ~FakeS3();
  FakeS3(const FakeS3&) = delete;
  FakeS3& operator=(const FakeS3&) = delete;
  //! False when the process could not be made.
  bool Started() const { return pid_ > 0; }
  //! The node found on PATH, empty when there is none.
  static std::string Node();
  //! Where the server keeps the bytes of an object of the bucket.
  std::filesystem::path ObjectPath(const std::string& key) const {
    return dir_ / bucket_ / (key + "._S3rver_object");
  }

 private:
  std::filesystem::path dir_;
  std::string bucket_;
  int pid_ = -1;
};

//! A TCP port on loopback that nothing listens on right now.
int FreePort();

//! Writes the files the installer leaves behind, with the port, into the folder.
void WriteInstalledFolder(const std::filesystem::path& dir, int port);

//! Runs the program's installation dialogue in the folder: the port, administrator "boss" with
//! the password "secret1". Gives what the dialogue printed when it did not end with status 0,
//! else nothing.
std::optional<std::string> InstallFolder(const std::string& program,
                                         const std::filesystem::path& dir, int port);

//! Waits until something accepts connections on the port.
bool WaitForPort(int port, std::chrono::milliseconds timeout);

//! A raw HTTP exchange: sends the text, reads until the server closes or the timeout passes.
std::string Exchange(int port, const std::string& request,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5));

//! The status code of a raw HTTP response, 0 when there is none.
int StatusOf(const std::string& response);

//! A POST of a URL-encoded form ("login=boss&password=secret1") to the path, the connection
//! closed after it.
std::string PostFormRequest(const std::string& path, const std::string& form);
//! A POST of a JSON text to the path with the session cookie ("auth=...", or empty), the
//! connection closed after it.
std::string PostJSONRequest(const std::string& path, const std::string& json,
                            const std::string& cookie);
//! The cookie a raw response sets, without its attributes ("auth=..."); empty when it sets none.
std::string CookieOf(const std::string& response);

//! An open client connection for tests that hold connections or send slowly.
class Connection {
 public:
  //! Connects; a receive_buffer above 0 sets the socket's receive buffer, to read slowly.
  explicit Connection(int port, int receive_buffer = 0);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  bool Send(const std::string& data);
  //! Reads until the server closes or the timeout passes.
  std::string ReadAll(std::chrono::milliseconds timeout);
  //! At most max bytes of what has arrived, waiting up to the timeout for any (an empty text when
  //! none came); nothing once the server has closed the connection.
  std::optional<std::string> ReadSome(std::size_t max, std::chrono::milliseconds timeout);
  //! True when the server closed the connection within the timeout.
  bool ClosedWithin(std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
};

}  // namespace velmora::testing
