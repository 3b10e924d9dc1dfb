// The row-identifier payload reader, with the merge and hashes of what it builds.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "remote/LB.RemoteServerData.h"

using namespace vx;

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// Rows pair by the first match of their identifier, so only lists without repeats
// pair every row with its own copy.
bool RowsUnique(const TvxRSClientRowItems& list) {
  for (int32_t i = 0; i < list.Count(); ++i) {
    if (list.IndexOf(list[i].GetRowID()) != i || !RowsUnique(list[i].GetSlideList())) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  TvxRSClientRowItems first(rsrtSchedule);
  TvxRemoteServerData::ReadDataStream(bytes, first);

  // The same payload again, from a stream, as the newer list.
  TvxMemoryStream stream;
  stream.Write(data, int64_t(size));
  TvxRSClientRowItems second(rsrtSchedule);
  TvxRemoteServerData::ReadDataStream(stream, second);
  Check(second.Count() == first.Count());

  const auto copy = first.Clone();
  Check(copy->CalcHash() == first.CalcHash());
  second.Merge(first);
  Check(second.GetHash() == second.CalcHash());
  const auto third = second.Clone();
  const bool changed = third->Merge(second);
  Check(third->GetHash() == third->CalcHash());
  if (RowsUnique(second)) {
    Check(!changed);
    Check(third->GetRevision() == second.GetRevision());
  }

  for (int32_t i = 0; i < second.Count(); ++i) {
    TvxRSClientRowItem& row = second[i];
    Check(second.GetRowItem(row.GetRowID()) != nullptr);
    for (int32_t j = 0; j < row.GetSlideList().Count(); ++j) {
      Check(row.GetSlideList()[j].GetPresRowID() == row.GetRowID());
    }
  }
  return 0;
}
