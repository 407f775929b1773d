// The messages that the tracer process sends track over a pipe: that
// tracing is unavailable (why), which processes the command left running
// while track waits for them, that a signal was passed on to the command's
// processes, and at the end what was noted.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "cli/trace.h"

namespace quarvel_cli {

constexpr char kUnavailableMessage = 'U';
constexpr char kWaitingMessage = 'W';
constexpr char kResultMessage = 'R';
constexpr char kPassedMessage = 'P';  // a signal was passed on

// One message: its type, its length and its bytes. False when the pipe is
// gone.
bool send_message(int fd, char type, const std::string &payload);

// Reads whole messages from a pipe.
class MessageReader {
 public:
  explicit MessageReader(int fd) : fd_(fd) {}
  // The next message; false at the pipe's end or on a message cut short.
  bool read(char &type, std::string &payload);

 private:
  int fd_;
};

std::string encode_left_running(const std::vector<LeftRunning> &left);
std::vector<LeftRunning> decode_left_running(const std::string &payload);
std::string encode_result(const TraceResult &result);
// False when the bytes do not hold a whole result.
bool decode_result(const std::string &payload, TraceResult &result);

}  // namespace quarvel_cli
