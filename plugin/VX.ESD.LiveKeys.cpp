#include "plugin/VX.ESD.LiveKeys.h"

#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>

#include "plugin/VX.ESD.KeyPicture.h"
#include "plugin/VX.ESD.LiveText.h"
#include "remote/LB.RemoteClientCache.h"
#include "streamdeck/ESDConnectionManager.h"
#include "streamdeck/ESDSDKDefines.h"
#include "uses/VX.Log.h"
#include "uses/VX.MainThread.h"
#include "uses/VX.Paths.h"

namespace vx {
namespace {

// The bytes of a cached image; empty when there are none or too many.
std::vector<uint8_t> ReadCachedImage(const TvxRemoteClient& client, const std::string& hash) {
  if (client.DataPath().empty() || !TvxRemoteImageCache::IsValidHash(hash)) return {};
  std::ifstream file(PathFromUTF8(client.DataPath() + hash + ".jpg"),
                     std::ios::binary | std::ios::ate);
  if (!file) return {};
  const std::streamoff size = file.tellg();
  if (size <= 0 || size > std::streamoff(kMaxKeyImageBytes)) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  file.seekg(0);
  if (!file.read(reinterpret_cast<char*>(bytes.data()), size)) return {};
  return bytes;
}

// The picture of an image, or empty with a log line when the image is refused.
std::string PictureOf(std::span<const uint8_t> image, const char* what) {
  if (image.empty()) return {};
  TvxKeyPictureFault fault = TvxKeyPictureFault::kNone;
  std::optional<std::string> picture =
      MakeKeyPicture(image, kKeyPictureSize, kKeyPictureSize, &fault);
  if (!picture) {
    DebugLog("%s of %s bytes %s; the live keys do not show it", what,
             std::to_string(image.size()).c_str(), KeyPictureFaultText(fault));
    return {};
  }
  return std::move(*picture);
}

}  // namespace

TvxLiveKeys::TvxLiveKeys(TvxRemoteClient& Client)
    : FClient(&Client),
      FThrottle(kLiveKeyInterval,
                [this](const std::string& Context, const TvxKeyLook& Look, const TvxKeyLook& Sent,
                       bool First) { Send(Context, Look, Sent, First); }) {}

TvxLiveKeys::~TvxLiveKeys() {
  RemoveQueuedCalls(this);
}

void TvxLiveKeys::Appear(const std::string& Context, const std::string& Action) {
  if (!IsLiveAction(Action)) return;
  TKey key;
  key.Action = Action;
  const ActionImage pictures = MakeActionImage(Action);
  key.PlainPicture = pictures.OnPng64;
  key.OfflinePicture = pictures.OfflinePng64;
  {
    std::lock_guard guard(FLock);
    // A key that appears again keeps its setting until its settings arrive.
    if (const auto known = FKeys.find(Context); known != FKeys.end()) {
      key.ShowOutput = known->second.ShowOutput;
    }
    FKeys.insert_or_assign(Context, std::move(key));
    PublishLocked();
  }
  QueueRefresh();
}

void TvxLiveKeys::Disappear(const std::string& Context) {
  {
    std::lock_guard guard(FLock);
    if (FKeys.erase(Context) == 0) return;
  }
  FThrottle.Forget(Context);
}

void TvxLiveKeys::SetShowOutput(const std::string& Context, bool ShowOutput) {
  {
    std::lock_guard guard(FLock);
    const auto key = FKeys.find(Context);
    if (key == FKeys.end() || key->second.ShowOutput == ShowOutput) return;
    key->second.ShowOutput = ShowOutput;
    PublishLocked();
  }
  // An output picture that no key showed so far is made now.
  if (ShowOutput) QueueRefresh();
}

void TvxLiveKeys::ForgetSourceLocked() {
  FSlides = {};
  FOutputImage.clear();
  FOutputStale = false;
  FOutputPicture.clear();
  FNextPicture.clear();
  FNextPictureHash.clear();
  FNextRefusedHash.clear();
}

void TvxLiveKeys::SetClient(TvxRemoteClient& Client) {
  if (FClient.exchange(&Client) == &Client) return;
  {
    std::lock_guard guard(FLock);
    // Kept until the refresh replaces it: the slide position stays on the keys meanwhile.
    const TSlides slides = FSlides;
    ForgetSourceLocked();
    FSlides = slides;
  }
  SourceChanged();
}

void TvxLiveKeys::SetOnline(bool Online) {
  {
    std::lock_guard guard(FLock);
    if (FOnline == Online) return;
    FOnline = Online;
    // What the next session shows is read afresh.
    if (!Online) ForgetSourceLocked();
    if (FKeys.empty()) return;
    PublishLocked();
  }
  if (Online) QueueRefresh();
}

void TvxLiveKeys::SourceChanged() {
  {
    std::lock_guard guard(FLock);
    if (FKeys.empty()) return;  // the client is asked nothing without a live key
  }
  QueueRefresh();
}

void TvxLiveKeys::CurrentImage(const TvxMemoryStream& Image) {
  {
    std::lock_guard guard(FLock);
    const std::span<const uint8_t> bytes(Image.Memory(), static_cast<size_t>(Image.Size()));
    if (bytes.size() > kMaxKeyImageBytes) {
      FOutputImage.clear();  // refused without a copy
      DebugLog("Output picture of %s bytes is too large; the live keys do not show it",
               std::to_string(bytes.size()).c_str());
    } else {
      FOutputImage.assign(bytes.begin(), bytes.end());
    }
    FOutputStale = true;
    if (FKeys.empty()) return;
  }
  QueueRefresh();
}

void TvxLiveKeys::QueueRefresh() {
  // One refresh waits at a time; it reads whatever is newest when it runs.
  if (FRefreshQueued.exchange(true)) return;
  QueueMainThreadCall(this, [this] { Refresh(); });
}

void TvxLiveKeys::Refresh() {
  FRefreshQueued = false;
  bool online = false, wantSlides = false, wantNext = false, wantOutput = false;
  bool outputChanged = false;
  std::vector<uint8_t> output;
  std::string refusedHash;
  {
    std::lock_guard guard(FLock);
    online = FOnline;
    for (const auto& [context, key] : FKeys) {
      const bool next = key.Action == kActionNextPreview;
      wantSlides = wantSlides || !next;
      wantNext = wantNext || next;
      wantOutput = wantOutput || key.Action == kActionDial || key.ShowOutput;
    }
    if (wantOutput && FOutputStale) {
      output = std::move(FOutputImage);
      FOutputImage.clear();
      FOutputStale = false;
      outputChanged = true;
    }
    refusedHash = FNextRefusedHash;
  }
  if (!online || (!wantSlides && !wantNext)) return;

  // Made here, once per change of their source, whatever the number of keys. An image
  // that is refused leaves no picture: the keys show their own rather than a stale one.
  std::string outputPicture;
  if (outputChanged) outputPicture = PictureOf(output, "Output picture");
  TvxRemoteClient& client = *FClient.load();
  TSlides slides = ReadSlides(client, wantNext);
  std::optional<std::string> nextPicture;
  {
    std::lock_guard guard(FLock);
    if (slides.NextHash != FNextPictureHash || FNextPicture.empty()) {
      nextPicture.emplace();  // none until the image is cached
    }
  }
  bool nextRefused = false;
  if (nextPicture && !slides.NextHash.empty() && slides.NextHash != refusedHash) {
    const std::vector<uint8_t> image = ReadCachedImage(client, slides.NextHash);
    *nextPicture = PictureOf(image, "Slide picture");
    nextRefused = !image.empty() && nextPicture->empty();
  }

  std::lock_guard guard(FLock);
  if (!FOnline) return;  // the link ended meanwhile
  FSlides = std::move(slides);
  if (outputChanged) FOutputPicture = std::move(outputPicture);
  if (nextPicture) {
    FNextPicture = std::move(*nextPicture);
    FNextPictureHash = FNextPicture.empty() ? std::string() : FSlides.NextHash;
  }
  // A cached image that was refused once is not decoded again at every change.
  if (nextRefused) FNextRefusedHash = FSlides.NextHash;
  PublishLocked();
}

TvxLiveKeys::TSlides TvxLiveKeys::ReadSlides(TvxRemoteClient& Client, bool Next) {
  TSlides slides;
  const TvxRSRecordType recType = Client.RecType();
  const int64_t presRowID = Client.PresRowID();
  const int64_t slideRowID = Client.SlideRowID();
  int32_t slideNo = 0, slideCount = 0;
  int64_t nextPresRowID = 0, nextSlideRowID = 0;
  {
    TvxRSClientRowItems& list =
        recType == rsrtSchedule ? Client.ScheduleRowIDs() : Client.LiveRowIDs();
    std::lock_guard listGuard(list);
    const int32_t presIndex = list.IndexOf(presRowID);
    if (presIndex >= 0) {
      const TvxRSClientRowItems& presSlides = list[presIndex].GetSlideList();
      const int32_t slideIndex = slideRowID == 0 ? -1 : presSlides.IndexOf(slideRowID);
      if (slideIndex >= 0) {
        slideNo = slideIndex + 1;
        slideCount = presSlides.Count();
      }
      // The slide after this one, or the first of the next presentation.
      if (slideIndex + 1 < presSlides.Count()) {
        nextPresRowID = presRowID;
        nextSlideRowID = presSlides[slideIndex + 1].GetRowID();
      } else {
        for (int32_t index = presIndex + 1; index < list.Count(); ++index) {
          const TvxRSClientRowItems& following = list[index].GetSlideList();
          if (following.Count() == 0) continue;
          nextPresRowID = list[index].GetRowID();
          nextSlideRowID = following[0].GetRowID();
          break;
        }
      }
    }
  }
  // Reading a title asks the server for it once; the answer comes as a source change.
  std::string title, content;
  if (Client.GetSlideInfo(recType, presRowID, slideRowID, title, content)) {
    slides.Title = TitleLine(title);
  }
  slides.Position = SlidePosition(slideNo, slideCount);
  if (Next && nextSlideRowID != 0) {
    if (Client.GetSlideInfo(recType, nextPresRowID, nextSlideRowID, title, content)) {
      slides.NextTitle = TitleLine(title);
    }
    slides.NextHash = Client.GetSlideImage(recType, nextPresRowID, nextSlideRowID, nullptr);
  }
  return slides;
}

TvxKeyLook TvxLiveKeys::LookOf(const TKey& Key) const {
  TvxKeyLook look;
  const bool dial = Key.Action == kActionDial;
  if (!FOnline) {
    look.Picture = Key.OfflinePicture;
  } else if (Key.Action == kActionNextPreview) {
    look.Title = FSlides.NextTitle;
    look.Picture = FNextPicture.empty() ? Key.PlainPicture : FNextPicture;
  } else {
    look.Title = dial ? FSlides.Title : SlideKeyTitle(FSlides.Position, FSlides.Title);
    look.Picture =
        (dial || Key.ShowOutput) && !FOutputPicture.empty() ? FOutputPicture : Key.PlainPicture;
  }
  if (dial) {
    look.Feedback =
        TvxJSONValue::Object()
            .AddPair(kStripSlide, FOnline ? FSlides.Position : std::string())
            .AddPair(kStripTitle, look.Title)
            .AddPair(kStripPicture,
                     look.Picture.empty() ? std::string() : kESDSDKImagePrefix_png + look.Picture);
  }
  return look;
}

void TvxLiveKeys::PublishLocked() {
  for (const auto& [context, key] : FKeys) FThrottle.Update(context, LookOf(key));
}

void TvxLiveKeys::Send(const std::string& Context, const TvxKeyLook& Look, const TvxKeyLook& Sent,
                       bool First) {
  try {
    TESDCurrentConnectionManager manager;
    if (!manager) return;
    if (!Look.Feedback.IsNull()) {
      if (First || Look.Feedback != Sent.Feedback) manager->SetFeedback(Look.Feedback, Context);
      return;
    }
    if (First || Look.Picture != Sent.Picture) {
      manager->SetImage(Look.Picture, Context, kESDSDKTarget_HardwareAndSoftware,
                        kESDSDKMimeType_png);
    }
    if (First || Look.Title != Sent.Title) {
      manager->SetTitle(Look.Title, Context, kESDSDKTarget_HardwareAndSoftware);
    }
  } catch (const std::exception& error) {
    // A closed link: the keys are shown again once a new one opens.
    DebugLog("Live key %s: %s", Context.c_str(), error.what());
  }
}

}  // namespace vx
