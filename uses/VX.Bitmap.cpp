/*
 * Holds an image as BGRA pixels together with the kind it was loaded from, and moves it between
 * files, streams, byte arrays and other bitmaps. Loading detects the kind, decodes into a separate
 * surface and only then replaces the pixels, so a failed decode leaves the old ones in place. The
 * lock has to be re-entrant because locked methods call other locking ones, as Resize does with
 * CreateThumbnail and Assign. Operations on two bitmaps lock both together.
 */
#include "uses/VX.Bitmap.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "uses/VX.BitmapCodecs.h"
#include "uses/VX.BitmapResample.h"
#include "uses/VX.BitmapUtils.h"
#include "uses/VX.Paths.h"

namespace vx {

namespace {

// A larger file cannot hold an image within the decoding limits.
constexpr std::streamoff kMaxImageFileSize = std::streamoff{1} << 30;

std::vector<uint8_t> ReadImageFile(const std::string& fileName) {
  std::ifstream file(PathFromUTF8(fileName), std::ios::binary | std::ios::ate);
  if (!file) throw EvxBitmapLoadingFailed();
  // The file was opened at its end, so the position is its size; a failed query gives -1, which
  // the next check rejects.
  const std::streamoff size = file.tellg();
  if (size < 0 || size > kMaxImageFileSize) throw EvxBitmapLoadingFailed();
  std::vector<uint8_t> data(static_cast<size_t>(size));
  file.seekg(0);
  if (!file.read(reinterpret_cast<char*>(data.data()), size)) throw EvxBitmapLoadingFailed();
  return data;
}

TvxBitmapSurface DecodeOrRaise(std::span<const uint8_t> data, std::string_view kind) {
  // An empty or unknown kind matches no codec, so it raises the same exception as damaged data.
  std::optional<TvxBitmapSurface> surface = DecodeImage(data, kind);
  if (!surface) throw EvxBitmapLoadingFailed();
  return std::move(*surface);
}

// The stream's bytes from its position to its end.
std::span<const uint8_t> Remaining(const TvxMemoryStream& stream) {
  // A position past the end is pulled back to it, which gives an empty span instead of a negative
  // length turned into a huge size_t.
  const int64_t position = std::min(stream.Position(), stream.Size());
  return {stream.Memory() + position, static_cast<size_t>(stream.Size() - position)};
}

// The result points into the surface's own pixels, so it must not outlive them or a change of
// size. The const_cast lets a read-only source use the same description; callers passing a const
// surface must not write through it.
TvxBitmapDataSource Describe(const TvxBitmapSurface& surface) {
  return TvxBitmapDataSource(TvxPixelFormat::BGRA, const_cast<uint8_t*>(surface.Pixels.data()),
                             surface.Pitch(), surface.Width, surface.Height);
}

}  // namespace

// The lock is taken before the emptiness check, so no other thread can resize the surface in
// between. For an empty surface it is released at once and FData stays unset.
TvxBitmapMap::TvxBitmapMap(std::recursive_mutex& lock, TvxBitmapSurface& surface) : FLock(lock) {
  if (surface.IsEmpty()) {
    FLock.unlock();
    return;
  }
  FData = Describe(surface);
}

void TvxBitmapMap::Unmap() {
  // The description is dropped while the lock is still held. A second call finds no lock owned and
  // does nothing.
  FData = {};
  if (FLock.owns_lock()) FLock.unlock();
}

TvxBitmap::TvxBitmap() = default;

TvxBitmap::TvxBitmap(int32_t AWidth, int32_t AHeight) : FSurface(AWidth, AHeight) {}

TvxBitmap::~TvxBitmap() = default;

std::unique_ptr<TvxBitmap> TvxBitmap::CreateFromFile(const std::string& AFileName) {
  auto bitmap = std::make_unique<TvxBitmap>();
  bitmap->FLoadDataType = DetectImageKindOfFile(AFileName);
  bitmap->FSurface = DecodeOrRaise(ReadImageFile(AFileName), bitmap->FLoadDataType);
  return bitmap;
}

std::unique_ptr<TvxBitmap> TvxBitmap::CreateFromStream(TvxMemoryStream& AStream) {
  const std::span<const uint8_t> data = Remaining(AStream);
  // Moved before decoding, so the stream stands at the end even when decoding raises. A position
  // already past the end stays where it is.
  AStream.SetPosition(std::max(AStream.Position(), AStream.Size()));
  return CreateFromBytes(data);
}

std::unique_ptr<TvxBitmap> TvxBitmap::CreateFromBytes(std::span<const uint8_t> Data) {
  auto bitmap = std::make_unique<TvxBitmap>();
  bitmap->FLoadDataType = DetectImageKind(Data);
  bitmap->FSurface = DecodeOrRaise(Data, bitmap->FLoadDataType);
  return bitmap;
}

void TvxBitmap::Assign(const TvxBitmap& Source) {
  if (&Source == this) return;
  // scoped_lock takes both locks without deadlock, even when another thread assigns in the
  // opposite direction at the same time.
  std::scoped_lock lock(FLock, Source.FLock);
  FSurface = Source.FSurface;
  FLoadDataType = Source.FLoadDataType;
}

void TvxBitmap::AssignTo(TvxBitmap& Dest) const {
  Dest.Assign(*this);
}

int32_t TvxBitmap::Width() const {
  std::lock_guard lock(FLock);
  return FSurface.Width;
}

int32_t TvxBitmap::Height() const {
  std::lock_guard lock(FLock);
  return FSurface.Height;
}

bool TvxBitmap::IsEmpty() const {
  std::lock_guard lock(FLock);
  return FSurface.IsEmpty();
}

std::string TvxBitmap::LoadDataType() const {
  std::lock_guard lock(FLock);
  return FLoadDataType;
}

void TvxBitmap::SetSize(int32_t AWidth, int32_t AHeight) {
  std::lock_guard lock(FLock);
  FSurface.SetSize(AWidth, AHeight);
}

void TvxBitmap::Clear(int32_t AWidth, int32_t AHeight) {
  std::lock_guard lock(FLock);
  FSurface.SetSize(AWidth, AHeight);
  // SetSize left zeros, so only alpha, the fourth byte of each pixel, needs setting: for 2 × 1
  // pixels those are bytes 3 and 7 of 8.
  for (size_t i = 3; i < FSurface.Pixels.size(); i += 4) FSurface.Pixels[i] = 255;
}

TvxBitmapMap TvxBitmap::Map() {
  return TvxBitmapMap(FLock, FSurface);
}

void TvxBitmap::SetContent(TvxBitmapSurface&& surface) {
  std::lock_guard lock(FLock);
  FSurface = std::move(surface);
}

bool TvxBitmap::LoadFromFile(const std::string& AFileName) {
  const std::string kind = DetectImageKindOfFile(AFileName);
  {
    // Locked only for the store, so other threads can use the bitmap during the slow read and
    // decode. If decoding then raises, the new kind stays beside the old pixels.
    std::lock_guard lock(FLock);
    FLoadDataType = kind;
  }
  // Reached only with neither a known signature nor an extension. A file named "a.txt" without a
  // known signature has the kind ".txt" and raises below instead.
  if (kind.empty()) return false;
  SetContent(DecodeOrRaise(ReadImageFile(AFileName), kind));
  return true;
}

bool TvxBitmap::LoadFromStream(TvxMemoryStream& Stream) {
  const std::span<const uint8_t> data = Remaining(Stream);
  if (DetectImageKind(data).empty()) {
    std::lock_guard lock(FLock);
    FLoadDataType.clear();
    return false;
  }
  Stream.SetPosition(std::max(Stream.Position(), Stream.Size()));
  return LoadFromBytes(data);
}

void TvxBitmap::ReadData(TvxMemoryStream& Stream) {
  uint8_t head[4];
  if (Stream.Read(head, 4) != 4) throw EvxBitmapLoadingFailed();
  // Lowest byte first: 10 27 00 00 (hex) gives 0x2710, or 10000. The top byte is widened to
  // unsigned first, as shifting it as an int could reach the sign bit.
  const uint32_t length = head[0] | head[1] << 8 | head[2] << 16 | uint32_t{head[3]} << 24;
  const int64_t end = Stream.Position() + length;
  std::lock_guard lock(FLock);
  const std::span<const uint8_t> rest = Remaining(Stream);
  // A length larger than what the stream still holds is cut to the bytes present.
  const std::span<const uint8_t> data = rest.first(std::min<size_t>(rest.size(), length));
  std::optional<TvxBitmapSurface> surface = DecodeImage(data, DetectImageKind(data));
  // Set before the failure check, so a caller that catches the exception can go on with the data
  // after this image.
  Stream.SetPosition(end);
  if (!surface) throw EvxBitmapLoadingFailed();
  FSurface = std::move(*surface);
}

bool TvxBitmap::LoadFromBytes(std::span<const uint8_t> Data) {
  const std::string kind = DetectImageKind(Data);
  {
    std::lock_guard lock(FLock);
    FLoadDataType = kind;
  }
  if (kind.empty()) return false;
  SetContent(DecodeOrRaise(Data, kind));
  return true;
}

void TvxBitmap::SaveToStream(TvxMemoryStream& Stream) const {
  const std::vector<uint8_t> data = SaveToBytes();
  Stream.Write(data.data(), static_cast<int64_t>(data.size()));
}

void TvxBitmap::SaveToStream(TvxMemoryStream& Stream, std::string_view Extension) const {
  const std::vector<uint8_t> data = SaveToBytes(Extension);
  Stream.Write(data.data(), static_cast<int64_t>(data.size()));
}

std::vector<uint8_t> TvxBitmap::SaveToBytes() const {
  std::lock_guard lock(FLock);
  // The view may point into FLoadDataType, so the lock must stay held through the inner call,
  // which takes it again.
  return SaveToBytes(FLoadDataType.empty() ? std::string_view(".png") : FLoadDataType);
}

std::vector<uint8_t> TvxBitmap::SaveToBytes(std::string_view Extension) const {
  std::lock_guard lock(FLock);
  std::optional<std::vector<uint8_t>> data = EncodeImage(FSurface, Extension);
  if (!data) throw EvxBitmapSavingFailed();
  return std::move(*data);
}

int32_t TvxBitmap::GetLuminaceCoverage() const {
  std::lock_guard lock(FLock);
  return vx::GetLuminaceCoverage(Describe(FSurface));
}

std::unique_ptr<TvxBitmap> TvxBitmap::CreateThumbnail(int32_t AWidth, int32_t AHeight,
                                                      TvxResampleQuality ResampleQuality) const {
  std::lock_guard lock(FLock);
  // The new bitmap starts out transparent black and stays so when this one is empty.
  auto thumbnail = std::make_unique<TvxBitmap>(AWidth, AHeight);
  if (!FSurface.IsEmpty()) thumbnail->ResampleBitmap(*this, ResampleQuality);
  return thumbnail;
}

void TvxBitmap::Resize(int32_t AWidth, int32_t AHeight) {
  std::lock_guard lock(FLock);
  if (FSurface.IsEmpty()) {
    FSurface.SetSize(AWidth, AHeight);
    return;
  }
  // The stretched copy is built apart from this bitmap, because resampling needs the old pixels
  // until it is done.
  Assign(*CreateThumbnail(AWidth, AHeight, TvxResampleQuality::rqHigh));
}

void TvxBitmap::ResampleBitmap(const TvxBitmap& Src, TvxResampleQuality ResampleQuality) {
  if (&Src == this) return;
  std::scoped_lock lock(FLock, Src.FLock);
  // Checked under both locks, so neither surface can become empty before the pixels are described.
  if (Src.FSurface.IsEmpty() || FSurface.IsEmpty()) return;
  TvxBitmapDataSource dst = Describe(FSurface);
  CopyOrResample(dst, Describe(Src.FSurface), ResampleQuality);
}

void TvxBitmap::ResizeMaintainScale(int32_t AWidth, int32_t AHeight) {
  std::lock_guard lock(FLock);
  TvxRect fitted;
  FitRect(fitted, AWidth, AHeight, FSurface.Width, FSurface.Height, false, 1);
  // Skipping an unchanged size avoids a needless resampling pass.
  if (fitted.Width() != FSurface.Width || fitted.Height() != FSurface.Height)
    Resize(fitted.Width(), fitted.Height());
}

}  // namespace vx
