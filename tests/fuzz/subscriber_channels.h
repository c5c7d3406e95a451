#pragma once
// The channels the by-name fuzz targets publish to: the default repository
// of the subscriber stores holds "ALL", whose subscribers are of every
// package transport (queue, e-mail, archive, requester, WebDAV, SharePoint)
// and of both event transports (queue, HTTP); "EVENTS", with the event
// transports alone; and "LOCKED", like "ALL" but asking for a user and a
// password no input gives. A publish to them goes through the package
// description writer, the event writer and the event module.
//
// The stores compare a channel name as bytes, so each channel is there
// under its name in ASCII and in EBCDIC (CP037 and CP1047 give the letters
// the same bytes), its subscribers' keywords in the same characters. The archive subscriber stores under the scratch
// directory, which also takes the archive modules' relative paths.
#include <string>
#include <string_view>

#include "platform/modules/module_recorder.h"
#include "tests/fuzz/charset_oracle.h"

namespace zor::fuzz {

inline constexpr char kDefaultRepository[] = "ZOR-MDQ:///;ignore=true";
inline constexpr const char* kChannelNames[] = {"ALL", "EVENTS", "LOCKED"};

inline void SetUpSubscriberChannels(const std::string& scratch) {
  auto& recorder = standin::ModuleRecorder::Get();
  recorder.RelativeArchivePathsUnder(scratch);
  standin::StoreChannel all;
  all.subscribers = {{"QUEUE", "q.one", 0, "", ""},
                     {"EMAIL", "someone@example.org", 0, "", ""},
                     {"ARCHIVE", scratch, 6, scratch, scratch},
                     {"REQUESTER", "r.one", 0, "", ""},
                     {"WEBDAV", "http://dav.example.org/p", 3, "http://dav.example.org/p", ""},
                     {"SharePoint", "http://sp.example.org/s", 0, "", ""},
                     {"HTTP", "http://events.example.org/e", 0, "", ""}};
  standin::StoreChannel events;
  events.subscribers = {{"QUEUE", "q.events", 0, "", ""}, {"HTTP", "http://events.example.org/e", 0, "", ""}};
  standin::StoreChannel locked = all;
  locked.user = "someone";
  locked.password = "secret";
  // A store answers in the session's characters: the keywords, the
  // destinations, the user and password (the archive's paths stay the
  // file system's bytes).
  const auto inSession = [&scratch](standin::StoreChannel channel, const char* charset) {
    for (standin::StoreSubscriber& s : channel.subscribers) {
      s.keyword = AsciiInSession(s.keyword, charset);
      if (s.destination != scratch) s.destination = AsciiInSession(s.destination, charset);
      if (s.location != scratch) s.location = AsciiInSession(s.location, charset);
    }
    channel.user = AsciiInSession(channel.user, charset);
    channel.password = AsciiInSession(channel.password, charset);
    return channel;
  };
  standin::StoreRepository repository;
  for (const char* charset : {"UTF-8", "CP037"}) {
    repository.channels.emplace_back(AsciiInSession("ALL", charset), inSession(all, charset));
    repository.channels.emplace_back(AsciiInSession("EVENTS", charset), inSession(events, charset));
    repository.channels.emplace_back(AsciiInSession("LOCKED", charset), inSession(locked, charset));
  }
  recorder.SetRepository(kDefaultRepository, std::move(repository));
}

}  // namespace zor::fuzz
