// Test helpers of the SQL layer's tests: the output lines of a Python script from testdata/ (the tests
// run in this folder), used as an independent oracle.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace vdb {

// Runs "python3 testdata/<script> <args>" and returns its output lines; empty when it could not run.
inline std::vector<std::string> PythonOutputLines(const std::string& script, const std::string& args) {
  std::vector<std::string> lines;
  const std::string command = "python3 testdata/" + script + " " + args;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  std::string line;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    for (size_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += buffer[i];
      }
    }
  }
  if (!line.empty()) lines.push_back(line);
  if (::pclose(pipe) != 0) lines.clear();
  return lines;
}

// The output lines of the script run on a temporary file that holds input; empty when it could not run.
inline std::vector<std::string> PythonOutputLinesForInput(const std::string& script, const std::string& input) {
  char path[] = "/tmp/vdb_python_input_XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return {};
  ::close(fd);
  {
    std::ofstream f(path);
    f << input;
  }
  std::vector<std::string> lines = PythonOutputLines(script, path);
  std::remove(path);
  return lines;
}

}  // namespace vdb
