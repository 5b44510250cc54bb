// The effect host: owns the ripple surface, its pictures and the effect's
// clocks (render, rain, sailer, background rotation, sounds).
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "effect/picture_order.h"
#include "effect/ripple.h"
#include "platform/form.h"
#include "platform/pictures.h"
#include "platform/sound.h"
#include "platform/timer.h"
#include "platform/ws.h"
#include "settings/RunOverrides.h"

class TLoadPic;
class TFirstPic;
class TPictureFailures;
class TPictureOrder;
class TFrameMeter;
enum class TBackFit : std::uint8_t;

// How long the set-up waits for the first picture of the list before the
// window shows (on black until it comes), in milliseconds.
inline constexpr std::uint32_t kFirstPictureWaitMs = 1000;

// What the host draws into: the saver window's client rectangle (left and
// top 0) and its device context, fixed once per run by CreateEffect; and
// the host's pond in it, for a run with a pond per monitor or on the main
// monitor only.
struct TDrawTarget {
  ws::Rect rect;
  ws::HDC dc = nullptr;
  // The pond's rectangle in the window (a monitor's); empty: all of rect.
  ws::Rect pond{};
  // The ponds' one frame (the window's size) this pond steps into; null:
  // its own frame, put on dc at the pond's place.
  ws::Bitmap* sharedFrame = nullptr;
  // A led pond's: its leader's picture order, and the picture dealt to it
  // first (none: the order had none to give).
  std::shared_ptr<TPictureOrder> order = nullptr;
  std::optional<TPictureOrder::TDealt> dealt = std::nullopt;
  // The leader of several ponds takes the order's first picture on the
  // main thread, before it deals the others theirs.
  bool dealsFirst = false;
  // The pond's rectangle: `pond`, or the whole window.
  ws::Rect PondRect() const { return pond.width() > 0 && pond.height() > 0 ? pond : rect; }
};

// The ponds of a full-screen run in the window whose top left is at
// `origin` of the virtual screen, `client` its size: the monitors' rectangles
// there, clipped to it, in the order pictures are dealt to them (the
// primary first, then by position left to right, and top to bottom where
// two start at the same left). A monitor that shows the same rectangle as
// one before it (a mirror) has no pond of its own; none left: the whole
// window.
std::vector<ws::Rect> PondRects(const std::vector<ws::Monitor>& monitors, ws::Point origin,
                                ws::Rect client);

class TFMain : public plat::Form, public TRippleSurface {
 public:
  // The host of one run on `target`, with the run's settings and picture
  // list (its own copies: the host reads nothing global). `showFps`: report
  // the frame rate and the CPU per frame (--fps). `keepPlace`: a full-screen
  // run, which goes on with a shuffle where the last one stopped and keeps
  // where it stands for the next.
  TFMain(const TDrawTarget& target, TSettings settings, std::vector<std::string> picList,
         bool showFps = false, bool keepPlace = false);
  ~TFMain() override;

  // Fixed for the run; Resize follows a windowed run's new size.
  TDrawTarget FDrawTarget;
  // The settings of this run: the stored ones with the run's own values
  // over them. The rain reads DropNums here at every tick.
  TSettings FSettings;
  // The entries of the user's picture list (the store's list, or the
  // folder of --pictures): files, and folders that stand for the pictures
  // in them. None for a led pond: its leader's order deals it its pictures.
  std::vector<std::string> FPicList;
  bool FShowFps = false;
  bool FKeepPlace = false;
  // Which picture comes next, over the list with its folders listed
  // (BackType 3 only); shared with the loaders.
  std::shared_ptr<TPictureOrder> FOrder;

  // Components, as the form definition gives them.
  plat::Picture BackImage;
  plat::Timer Timer1{60, true};
  plat::Timer TimerBack{6000, false};
  plat::Timer TimeBird{5000, true};
  plat::Timer TimeThunder{10000, true};
  plat::Timer TimerFish{10, true};
  plat::Timer TimerRain{50, true};
  std::unique_ptr<plat::SoundDevice> DXSound1;
  std::vector<int> thunderwave;  // clip numbers on DXSound1, 2 items
  std::vector<int> BirdWave;     // 6 items
  // Stops the sound device's mixer once the last call has ended.
  plat::Timer TimerSoundIdle{0, false};
  std::vector<std::uint32_t> FClipMs;  // length of each clip on DXSound1
  std::uint64_t FSoundEnd = 0;         // tick count the last call ends at; 0 before
  std::uint64_t FSoundStart = 0;       // tick count the device was opened at
  std::ostream* FSoundLog = nullptr;   // RAINPOND_SOUND_LOG

  std::unique_ptr<TLoadPic> FLoader;  // created on the first rotation tick
  // The pictures of this run that could not be shown (both loaders').
  std::shared_ptr<TPictureFailures> FFailures;
  // Decodes the first picture of the list until it is handed over.
  std::unique_ptr<TFirstPic> FFirstPic;
  // BackImage holds what the background shows (the built-in picture, the
  // desktop copy, or the user's picture last shown); it is drawn stretched
  // or, for the user's pictures when so set, with its proportions kept
  // (and, for the blurred fill, over BackFillImage).
  TBackFit FBackFit{};
  plat::Picture BackFillImage;
  bool FFirstPending = false;  // the first picture is being decoded
  bool FBackBuiltIn = false;   // BackImage is the built-in picture
  std::int32_t FPicIndex = 0;
  std::string FFirstShown;  // the set-up's user picture, when one showed
  std::int32_t FSailX = 0;
  std::int32_t FSailY = 0;
  std::int32_t FSailDX = 0;
  std::int32_t FSailDY = 0;
  std::unique_ptr<TFrameMeter> FFrameMeter;  // --fps

  // A pond on each monitor: the host of the first pond leads the others.
  // Its render tick steps every pond into the ponds' one frame and puts
  // that once; its rain and sailer ticks rain on every pond by its own size
  // and move every pond's own sailer; its rotation tick takes the run's one
  // order's next picture once for every pond, in the ponds' order, and
  // hands each its own; only it plays sounds. A led pond has its leader
  // and no clock of its own.
  std::vector<std::unique_ptr<TFMain>> FPonds;
  // The run's MonitorMode (kMonitorsSpan for a run that is not full
  // screen), and the window's top left in the virtual screen.
  std::int32_t FMonitorMode = 0;
  ws::Point FWindowOrigin;
  std::unique_ptr<ws::Bitmap> FPondsFrame;  // the window's size
  // The ponds of monitors that went: closed, with no clock left, kept to
  // the run's end (a picture's hand-over may still be on its way to one).
  std::vector<std::unique_ptr<TFMain>> FRetiredPonds;
  TFMain* FLeader = nullptr;
  // The pictures are being rotated (the leader's clock, for a led pond).
  bool Rotating() const;
  // The user's picture the rotation deals to this pond; one that cannot be
  // shown passes on through the order. None: the order's next.
  void ShowPicture(std::optional<TPictureOrder::TDealt> dealt);
  // A led pond takes `target`'s pond (new place and size): as a resized
  // window's pond.
  void MovePond(const TDrawTarget& target);
  // The monitors changed: the ponds follow (moved, resized, new ones dealt
  // the next picture, those of monitors that went gone).
  void FollowMonitors(const std::vector<ws::Rect>& ponds, const ws::Rect& client);

  void FormCreate() override;
  void FormClose();
  void Timer1Timer();
  void TimerRainTimer();
  void TimerFishTimer();
  void TimerBackTimer();
  void TimeBirdTimer();
  void TimeThunderTimer();
  void TimerSoundIdleTimer();
  void OnPictureReady(TLoadPic* loader);
  void OnFirstPicture(TFirstPic* first);
  // Set-up, before the window shows: takes the first picture's hand-over
  // when it comes before `until` (tickCount time); returns sooner when a
  // close is asked for.
  void WaitForFirstPicture(std::uint64_t until);
  // The windowed run follows its window: the surface, both pictures and the
  // background are made again at w x h; the clocks go on.
  void Resize(std::int32_t w, std::int32_t h);
  // While every display is off nothing is rendered and no rain falls: the
  // render, rain and sailer clocks stop, and start again where they were
  // when a display comes back. Rotation and sounds go on.
  void DisplaysPowered(bool on);
  bool FDisplaysOff = false;
  std::array<bool, 3> FPausedClocks{};  // Timer1, TimerRain, TimerFish
  // Draws BackImage into a black FBackBitmap by its fit.
  void DrawBackground();
  // A full-screen shuffled run keeps where it stands for the next one.
  void KeepPlace();
  // Gives the loader the host's size when it differs. `inHandOver`: called
  // from a hand-over, while the loader waits for it.
  void FitLoader(bool inHandOver);
  // Opens DXSound1 (none when thunder and birds are both off), fills
  // thunderwave and BirdWave from the built-in sounds and stops the mixer
  // until the first call (called by the constructor, after the settings).
  void InitSounds();
  // Plays one clip of the list and keeps the mixer running until it ends.
  void PlaySound(const std::vector<int>& list);
};

// The saver frame's routines. CreateEffect loads the settings and puts the
// run's command-line values over them (in the host's copy only, like the
// preview's own), fixes the draw target and makes the host, which it hands
// to the frame. The others act on the host the frame hands back (the one
// CreateEffect made; nothing for none or another form).
std::unique_ptr<TFMain> CreateEffect(ws::HWND window, std::uint8_t mode,
                                     const TRunOverrides& run = {});
// The host's close: render, sailer and rotation stop, and both pictures go;
// the host itself lives on until the frame frees it.
void DestroyEffect(plat::Form* host, ws::HWND window, std::uint8_t mode);
// The windowed run's resize routine: the host takes the window's new client
// size.
void ResizeEffect(plat::Form* host, ws::HWND window, std::uint8_t mode);
// The frame's display routine: the displays went off (false) or came back.
void DisplayPowerEffect(plat::Form* host, ws::HWND window, bool on);
// The full-screen run's routine for monitors that came, went or changed:
// the ponds follow them (a run of one pond across all, its window).
void DisplayChangeEffect(plat::Form* host, ws::HWND window, std::uint8_t mode);
