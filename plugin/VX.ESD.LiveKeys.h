// The live keys, which users add beside the plug-in's eighteen keys: the current-slide
// key, the next-slide preview key and the slides dial. They show what the remote client
// knows of the presentation (slide position and title, the picture on the output, the
// next slide's picture) and never change what the other keys show.
//
// Threads: the controller calls Appear, Disappear, SetShowOutput and SetOnline with its
// lock held, on whichever thread holds it. The remote client's events call SourceChanged
// (main thread, or the thread of a schedule step) and CurrentImage (main thread). All
// reading of the client and all picture making run in Refresh, queued on the main thread,
// never on a key's path; the looks go out through the throttle.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "plugin/VX.ESD.Actions.h"
#include "plugin/VX.ESD.KeyThrottle.h"
#include "remote/LB.RemoteClient.h"
#include "uses/VX.Streams.h"

namespace vx {

// The shortest time between two updates of one live key: at most ten a second.
inline constexpr std::chrono::milliseconds kLiveKeyInterval{100};

// Members of the live keys' settings and of the dial's strip layout.
inline constexpr char kSettingsShowOutput[] = "showOutput";
inline constexpr char kStripSlide[] = "slide";
inline constexpr char kStripTitle[] = "slidetitle";
inline constexpr char kStripPicture[] = "picture";

class TvxLiveKeys {
 public:
  // The client must outlive this object, as must every client set later.
  explicit TvxLiveKeys(TvxRemoteClient& Client);
  // Drops a queued refresh and waits for a send on the throttle's thread.
  ~TvxLiveKeys();
  TvxLiveKeys(const TvxLiveKeys&) = delete;
  TvxLiveKeys& operator=(const TvxLiveKeys&) = delete;

  void Appear(const std::string& Context, const std::string& Action);
  void Disappear(const std::string& Context);
  void SetShowOutput(const std::string& Context, bool ShowOutput);
  void SetOnline(bool Online);
  // The keys follow another client from now on (the backup server took the lead, or gave it
  // back): what they show of the former one is dropped, and a refresh follows.
  void SetClient(TvxRemoteClient& Client);

  // The client's slides, lists, information or images changed: a refresh follows.
  void SourceChanged();
  // Main thread: the picture now on the output, as the client holds it.
  void CurrentImage(const TvxMemoryStream& Image);

 private:
  struct TKey {
    std::string Action;
    bool ShowOutput = false;
    std::string PlainPicture;    // shown while connected when there is no picture
    std::string OfflinePicture;  // shown while not connected
  };

  // What the keys show, read from the client on the main thread.
  struct TSlides {
    std::string Position;
    std::string Title;
    std::string NextTitle;
    std::string NextHash;  // the next slide's image hash; empty when none
  };

  // Drops everything read from the client; FLock held.
  void ForgetSourceLocked();
  void QueueRefresh();
  void Refresh();  // main thread
  static TSlides ReadSlides(TvxRemoteClient& Client, bool Next);
  // The look of one key from the state; FLock held.
  TvxKeyLook LookOf(const TKey& Key) const;
  void PublishLocked();
  void Send(const std::string& Context, const TvxKeyLook& Look, const TvxKeyLook& Sent, bool First);

  std::atomic<TvxRemoteClient*> FClient;
  std::atomic<bool> FRefreshQueued{false};

  mutable std::mutex FLock;
  std::unordered_map<std::string, TKey> FKeys;
  bool FOnline = false;
  TSlides FSlides;
  std::vector<uint8_t> FOutputImage;  // the output's image bytes, kept until drawn
  bool FOutputStale = false;          // FOutputImage is newer than FOutputPicture
  std::string FOutputPicture;         // base64 PNG; empty when none or refused
  std::string FNextPicture;           // of FNextPictureHash
  std::string FNextPictureHash;
  std::string FNextRefusedHash;  // a cached image that could not be drawn

  TvxKeyThrottle FThrottle;  // last: its thread sends until it goes
};

}  // namespace vx
