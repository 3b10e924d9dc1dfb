// The action table against what it must agree with: the manifest the host reads, the key
// picture file, and the remote commands' wire forms.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "plugin/VX.ESD.Actions.h"
#include "plugin/VX.ESD.Images.h"
#include "remote/LB.RemoteServerData.h"
#include "tests/support/NodeTool.h"
#include "uses/VX.JSON.h"
#include "uses/VX.JSONUtils.h"

using namespace vx;

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(ActionTable, NamesEveryActionOfTheManifestOnce) {
  const std::string path = vxtest::SourceRoot() + "/bundle/manifest.json.in";
  const auto manifest = ParseJSONObject(ReadText(path));
  ASSERT_TRUE(manifest) << path;
  const TvxJSONValue* actions = manifest->Find("Actions");
  ASSERT_TRUE(actions);
  std::multiset<std::string> inManifest;
  for (const TvxJSONValue& action : actions->Items()) {
    inManifest.insert(GetJSONString(action, "UUID"));
  }
  std::multiset<std::string> inTable;
  for (const TvxActionRow& row : ActionTable()) inTable.emplace(row.Action);
  EXPECT_EQ(inTable, inManifest);
}

TEST(ActionTable, KeysFirstThenTheLiveActionsEachFoundByItsIdentifier) {
  bool live = false;
  for (const TvxActionRow& row : ActionTable()) {
    SCOPED_TRACE(row.Action);
    live = live || row.Kind == TvxActionKind::Live;
    EXPECT_EQ(row.Kind, live ? TvxActionKind::Live : TvxActionKind::Key);
    EXPECT_EQ(FindAction(row.Action), &row);
    EXPECT_EQ(IsKnownAction(row.Action), !live);
    EXPECT_EQ(IsLiveAction(row.Action), live);
  }
  EXPECT_EQ(FindAction("com.ambrell.lyrabell.unknown"), nullptr);
  EXPECT_FALSE(IsKnownAction("com.ambrell.lyrabell.unknown"));
  EXPECT_FALSE(IsLiveAction(""));
}

// Every picture a row names is in the picture file, and a "released" picture exists
// exactly for the keys that show a screen flag.
TEST(ActionTable, PicturesAreInThePictureFile) {
  const TvxImageTable pictures = LoadBase64Images(vxtest::SourceRoot() + "/data/Base64Images.txt");
  ASSERT_FALSE(pictures.empty());
  for (const TvxActionRow& row : ActionTable()) {
    const std::string stem(row.Pictures);
    EXPECT_TRUE(pictures.contains(stem + "_pressed")) << row.Action;
    EXPECT_TRUE(pictures.contains(stem + "_offline")) << row.Action;
    if (row.Flag != TvxKeyFlag::None) {
      EXPECT_TRUE(pictures.contains(stem + "_released")) << row.Action;
    }
  }
}

// What a press asks agrees with the row's other columns: a screen key has its screen, a
// goto key's command takes the stored number and a plain command takes none.
TEST(ActionTable, PressesAgreeWithTheirCommands) {
  for (const TvxActionRow& row : ActionTable()) {
    SCOPED_TRACE(row.Action);
    switch (row.Press) {
      case TvxKeyPress::Screen:
        EXPECT_TRUE(row.Flag == TvxKeyFlag::Logo || row.Flag == TvxKeyFlag::Black ||
                    row.Flag == TvxKeyFlag::Clear);
        break;
      case TvxKeyPress::Command:
        EXPECT_FALSE(TvxRemoteServerData::CommandText(row.Command).HasNumber);
        break;
      case TvxKeyPress::Goto:
        EXPECT_TRUE(TvxRemoteServerData::CommandText(row.Command).HasNumber);
        EXPECT_TRUE(IsGotoAction(row.Action));
        break;
      default:
        break;
    }
    EXPECT_EQ(row.Press == TvxKeyPress::Connect, row.Action == kActionLB);
    EXPECT_EQ(row.Flag == TvxKeyFlag::LivePreview, row.Action == kActionLivePreview);
  }
}

}  // namespace
