#pragma once
// The client a proxy forwards a request for, learnt while the request's head is still arriving
// (included by the server only): a proxy's connection whose head creeps is counted against the
// client it speaks for as soon as the field that names him has come.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/server.h"

namespace nb::http {

class ArrivingHeadClient {
 public:
  ArrivingHeadClient(const HeadClient& client, std::string remote_addr)
      : client_(client), remote_addr_(std::move(remote_addr)) {}

  void restart();  // a new head begins
  // `received` is the head so far, from its first byte. The client (as the options' body
  // client names him) once a field the options read has come since the last call; nothing
  // otherwise. Each byte is looked at once, however slowly the head comes.
  std::optional<std::string> update(std::string_view received);

 private:
  std::string ask();
  bool takeLine(std::string_view line);

  const HeadClient& client_;
  std::string remote_addr_;
  std::vector<std::string> asked_;  // the field names the client hook reads
  bool asked_known_ = false;
  std::vector<std::pair<std::string, std::string>> fields_;  // those of them that have come
  size_t scanned_ = 0;
};

}  // namespace nb::http
