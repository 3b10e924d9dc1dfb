// The controller's backup server: a second link beside the main one, the choice of the
// session whose state the keys show, and keeping the two shows at one place.
#include <chrono>
#include <optional>

#include "plugin/VX.ESD.Images.h"
#include "plugin/VX.ESD.KeyActions.h"
#include "plugin/VX.ESD.Plugin.h"
#include "plugin/VX.ESD.StepSync.h"
#include "uses/VX.Log.h"
#include "uses/VX.MainThread.h"

namespace vx {
namespace {

// How long the sessions must be quiet before they are compared: the answers to a press
// reach the two servers at different moments, and a place read in between is no drift.
constexpr std::chrono::milliseconds kStepSettle{300};

constexpr char kBackupMarkPicture[] = "lb_backup";

TvxShownPlace ShownPlace(const TvxRemoteClient& Client) {
  return {Client.RecType(),    Client.PresRowID(),   Client.SlideRowID(),
          Client.LogoScreen(), Client.BlackScreen(), Client.ClearScreen()};
}

TvxShape ShapeFor(TvxRemoteClient& Client, TvxRSRecordType RecType) {
  return ShapeOf(RecType == rsrtLive ? Client.LiveRowIDs() : Client.ScheduleRowIDs());
}

}  // namespace

void TVXESDPlugin::WireClient(TvxRemoteClient& Client) {
  Client.SetOnConnect([this](TvxRemoteClient& Sender) { DoRemoteConnect(Sender); });
  Client.SetOnDisconnect([this](TvxRemoteClient& Sender) { DoRemoteDisconnect(Sender); });
  Client.SetOnStatusChange([this](TvxRemoteClient& Sender, bool Logo, bool Black, bool Clear) {
    DoRemoteStatusChange(Sender, Logo, Black, Clear);
  });
  Client.SetOnLiveChange([this](TvxRemoteClient& Sender) { DoRemoteLiveChange(Sender); });
  Client.SetOnConnectionChange(
      [this](TvxRemoteClient& Sender) { DoRemoteConnectionChange(Sender); });
  const auto sourceChanged = [this](TvxRemoteClient& Sender, auto&&...) { DoSourceChange(Sender); };
  Client.SetOnSlideChange(sourceChanged);
  Client.SetOnDataChange(sourceChanged);
  Client.SetOnSlideInfo(sourceChanged);
  Client.SetOnSlideImage(sourceChanged);
  Client.SetOnCurrentImage([this](TvxRemoteClient& Sender, TvxMemoryStream& Image) {
    if (&Sender == FLeaderClient.load()) FLiveKeys->CurrentImage(Image);
  });
}

void TVXESDPlugin::UnwireClient(TvxRemoteClient& Client) {
  Client.SetOnConnect(nullptr);
  Client.SetOnConnectionChange(nullptr);
  Client.SetOnDisconnect(nullptr);
  Client.SetOnStatusChange(nullptr);
  Client.SetOnLiveChange(nullptr);
  Client.SetOnSlideChange(nullptr);
  Client.SetOnDataChange(nullptr);
  Client.SetOnSlideInfo(nullptr);
  Client.SetOnSlideImage(nullptr);
  Client.SetOnCurrentImage(nullptr);
}

TvxLink& TVXESDPlugin::LinkOf(const TvxRemoteClient& Client) {
  return &Client == &FBackupLink->Client() ? *FBackupLink : *FLink;
}

TvxRemoteClient* TVXESDPlugin::Follower() {
  if (!BackupChosen()) return nullptr;
  TvxLink& link = &LinkOf(*FRemoteClient) == FLink.get() ? *FBackupLink : *FLink;
  if (!link.Paired() || !link.Client().ControlAllowed()) return nullptr;
  return &link.Client();
}

bool TVXESDPlugin::PressEverySession(const TvxActionRow& Row, uint32_t Number) {
  // Both servers are asked for the same screen, the leader's opposite, even where they differ.
  const std::optional<bool> screen = ScreenWish(Row, *FRemoteClient);
  const bool taken = PressKey(Row, *FRemoteClient, Number, screen);
  if (TvxRemoteClient* follower = Follower()) {
    // Its request goes on its own queue; nothing here waits for it to leave.
    if (!PressKey(Row, *follower, Number, screen)) DebugLog("Backup: request queue full");
    FLastPress = std::chrono::steady_clock::now();
    ScheduleStepCheck();
  }
  return taken;
}

std::string TVXESDPlugin::ChooseBackup(const std::string& Value, const std::string& Context,
                                       bool Picked) {
  std::string backup = Value;
  TvxServerValue read = ReadServerValue(Value);
  if (read.Error.empty() && !Value.empty() && SameServer(Value, ChoiceText(), FLBHosts)) {
    read.Fault = TvxText::AddressSameAsMain;
    read.Error = EnglishText(read.Fault);
  }
  if (!read.Error.empty()) {
    const std::string& error = read.Error;
    DebugLog(Picked ? "Backup \"%s\" refused: %s" : "Settings of %s: backup \"%s\" ignored: %s",
             Picked ? Value.c_str() : Context.c_str(), Picked ? error.c_str() : Value.c_str(),
             error.c_str());
    if (Picked) return FTexts.Text(read.Fault);
    backup.clear();
  }
  if (read.Typed) backup = read.Text;
  if (backup == FBackup) return {};
  DebugLog(backup.empty() ? "Backup: none" : "Backup: %s", backup.c_str());
  FBackup = backup;
  FBackupActive = BackupChosen();
  FOutOfStep.clear();
  if (FBackupLink->SessionOpen() || FBackupLink->Wanted()) FBackupLink->Close();
  FollowLeader();
  // A link the user wants gets its backup at once.
  if (FLink->Wanted()) OpenBackup("chosen");
  SendLinkState();
  return {};
}

void TVXESDPlugin::PickBackup(const std::string& Context, const std::string& Value) {
  const std::string error = ChooseBackup(Value, Context, true);
  TESDCurrentConnectionManager manager;
  if (!manager) return;
  if (!error.empty()) {
    manager->SendToPropertyInspector(kActionLB, Context, BackupErrorPayload(error));
    return;
  }
  // The key's whole settings are written: its server and connect-at-start stay.
  const auto stored = FActionToPayload.find(Context);
  const std::string server = stored == FActionToPayload.end() ? std::string() : stored->second;
  manager->SetSettings(SettingsDocument(kCommandServer, server, Context, FLBAutoConnect, FBackup),
                       Context);
}

void TVXESDPlugin::OpenBackup(const char* Cause) {
  if (!BackupChosen()) return;
  FBackupLink->SetWanted(true);
  const TvxServerValue read = ReadServerValue(FBackup);
  TvxLinkTarget target;
  if (read.Typed) {
    target = {read.Typed->Host, read.Typed->Port, true, read.Text};
  } else if (const LBHost* host = FindLBHost(FLBHosts, FBackup)) {
    target = {host->Address, host->Port, false, host->Name.empty() ? host->Address : host->Name};
  } else {
    FBackupLink->Await();  // opened once discovery finds it
    return;
  }
  FBackupLink->Open(std::move(target), Cause);
  FollowLeader();
}

void TVXESDPlugin::DoBackupRetry() {
  ToHost("Retry", [this] { OpenBackup("retry"); });
}

void TVXESDPlugin::FollowLeader() {
  TvxLink* leader = FLink.get();
  if (BackupChosen() && FBackupLink->Paired() && (!FLink->Paired() || FMainCatchingUp)) {
    leader = FBackupLink.get();
  }
  if (!FBackupLink->Paired()) FMainCatchingUp = false;
  TvxRemoteClient& client = leader->Client();
  const bool changed = &client != FRemoteClient;
  const bool connected = leader->Paired();
  if (!changed && connected == FConnected) return;
  if (changed) {
    DebugLog("Leading: %s", leader == FLink.get() ? "main" : "backup");
    FRemoteClient = &client;
    FLeaderClient = &client;
    FLiveKeys->SetClient(client);
    FDialSteps.Clear();  // counted against the former leader's place
    FWishSent.reset();
  }
  FConnected = connected;
  if (!connected) CancelGuards();  // no session is left to carry out an armed key
  if (connected) {
    FLogo = client.LogoScreen();
    FBlack = client.BlackScreen();
    FClear = client.ClearScreen();
  }
  ToHost("Lead", [this] { UpdateActions(); });
  SendLinkState();
}

void TVXESDPlugin::DoSourceChange(TvxRemoteClient& Sender) {
  if (&Sender == FLeaderClient.load()) FLiveKeys->SourceChanged();
  if (FBackupActive.load()) ScheduleStepCheck();
}

void TVXESDPlugin::ScheduleStepCheck() {
  FStepTimer->Schedule(kStepSettle);
}

void TVXESDPlugin::DoStepTimer() {
  {
    std::lock_guard guard(FLock);
    const auto quiet = std::chrono::steady_clock::now() - FLastPress;
    if (quiet < kStepSettle) {
      FStepTimer->Schedule(
          std::chrono::duration_cast<std::chrono::milliseconds>(kStepSettle - quiet));
      return;
    }
  }
  // The clients' lists are read on the main thread only.
  QueueMainThreadCall(this, [this] {
    std::lock_guard guard(FLock);
    KeepInStep();
  });
}

void TVXESDPlugin::KeepInStep() {
  if (!BackupChosen() || !FLink->Paired() || !FBackupLink->Paired()) return;
  TvxRemoteClient& leader = *FRemoteClient;
  TvxRemoteClient& follower = &leader == &FLink->Client() ? FBackupLink->Client() : FLink->Client();
  const TvxShownPlace place = ShownPlace(leader);
  const TvxShape leaderShape = ShapeFor(leader, place.RecType);
  const TvxShape followerShape = ShapeFor(follower, place.RecType);
  // A session that has not told its lists yet is not compared; its data brings a check.
  if (followerShape.empty() != leaderShape.empty()) return;
  const TvxStepCheck check = CheckStep(place, leaderShape, ShownPlace(follower), followerShape);
  const std::string outOfStep = check.OutOfStep.value_or(std::string());
  if (outOfStep != FOutOfStep) {
    FOutOfStep = outOfStep;
    if (outOfStep.empty()) {
      DebugLog("Backup: in step");
    } else {
      DebugLog("Backup: out of step: %s", outOfStep.c_str());
    }
    SendLinkState();
    ToHost("Step", [this] { UpdateActions(); });  // the LB key's mark
  }
  if (!check.Wish) {
    FWishSent.reset();
  } else if (follower.ControlAllowed()) {
    // A server takes a wish of screens as that alone, so the place goes first and the
    // screens at a later check, once the place is answered.
    const TvxShownPlace now = ShownPlace(follower);
    TvxShownPlace asked = *check.Wish;
    const bool moves = asked.RecType != now.RecType || asked.PresRowID != now.PresRowID ||
                       asked.SlideRowID != now.SlideRowID;
    if (moves) {
      asked.Logo = now.Logo;
      asked.Black = now.Black;
      asked.Clear = now.Clear;
    }
    if (asked != FWishSent) {
      DebugLog("Backup: %s brought to the leader's place",
               &follower == &FLink->Client() ? "main" : "backup");
      FWishSent = asked;
      if (moves) {
        follower.GotoSlide(asked.RecType, asked.PresRowID, asked.SlideRowID);
      } else {
        if (asked.Logo != now.Logo) follower.SetLogoScreen(asked.Logo);
        if (asked.Black != now.Black) follower.SetBlackScreen(asked.Black);
        if (asked.Clear != now.Clear) follower.SetClearScreen(asked.Clear);
      }
      // The client shows a wish at once and raises nothing when the answer agrees: look
      // again.
      ScheduleStepCheck();
      return;
    }
    // Answered without being taken: asked once, not again and again.
    if (FMainCatchingUp) DebugLog("Backup: the main does not take the backup's place");
  }
  if (FMainCatchingUp) {
    // At the backup's place, or as near as two different schedules allow: the main leads.
    FMainCatchingUp = false;
    FollowLeader();
  }
}

std::string_view TVXESDPlugin::ConnectPicture(std::string_view Usual) const {
  const bool whole = FLink->Paired() && FBackupLink->Paired() && FOutOfStep.empty();
  if (!BackupChosen() || !FConnected || whole) return Usual;
  return GetBase64Image(kBackupMarkPicture);
}

std::string TVXESDPlugin::LinkStateText() const {
  std::string main = FLink->StateText(FLBAddress);
  if (!BackupChosen()) return main;
  std::string backup = FBackupLink->StateText(FBackup);
  if (FBackupLink->Paired()) {
    if (FRemoteClient == &FBackupLink->Client()) {
      backup = FTexts.Text(TvxText::StateLeading, {{"state", backup}});
    } else if (!FOutOfStep.empty()) {
      backup = FTexts.Text(TvxText::StateOutOfStep, {{"state", backup}});
    } else if (FLink->Paired()) {
      backup = FTexts.Text(TvxText::StateInStep, {{"state", backup}});
    }
  }
  return FTexts.Text(TvxText::StateBackupLine, {{"main", main}, {"backup", backup}});
}

}  // namespace vx
