// Component services on the null platform: timer components, threads with
// the synchronised call, the random generator, the command line and the
// stand-ins for missing platform services.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/application.h"
#include "platform/command_line.h"
#include "platform/errors.h"
#include "platform/form.h"
#include "platform/null/null.h"
#include "platform/random.h"
#include "platform/services.h"
#include "platform/sound.h"
#include "platform/thread.h"
#include "platform/timer.h"
#include "platform/ws.h"

namespace {

// ------------------------------------------------------------ timers
TEST(TimerComponent, FiresEveryIntervalAndRestartsItsCountOnChange) {
  nullplat::NullPlatform p;
  plat::Timer timer(100);
  // The handlers below capture locals by reference and run only inside runUntil(), on the
  // platform's virtual clock, so the recorded times are exact and don't depend on the speed of the
  // machine.
  std::vector<std::uint64_t> fired;
  timer.onTimer = [&] { fired.push_back(p.ws.now()); };
  // Each change starts a new count from the moment it is made. Ticks come at 100 and 200; the
  // change at 250 drops the tick due at 300 and gives 290 and 330; switching off at 350 drops 370;
  // switching on at 500 gives 540 and 580; interval 0 at 600 drops 620.
  p.ws.schedule(250, [&] { timer.setInterval(40); });
  p.ws.schedule(350, [&] { timer.setEnabled(false); });
  p.ws.schedule(500, [&] { timer.setEnabled(true); });
  p.ws.schedule(600, [&] { timer.setInterval(0); });
  p.ws.runUntil(1000);
  EXPECT_EQ(fired, (std::vector<std::uint64_t>{100, 200, 290, 330, 540, 580}));
  EXPECT_TRUE(p.ws.timers().empty());  // interval 0 leaves no window timer

  // Setting the same value again changes nothing: the count goes on.
  fired.clear();
  timer.setInterval(100);                                // t = 1000: next at 1100
  // Had this call restarted the count, the next ticks would come at 1150 and 1250 rather than at
  // 1100 and 1200.
  p.ws.schedule(1050, [&] { timer.setInterval(100); });  // no restart
  p.ws.schedule(1060, [&] { timer.setEnabled(true); });  // already on: no restart
  p.ws.runUntil(1250);
  EXPECT_EQ(fired, (std::vector<std::uint64_t>{1100, 1200}));
}

TEST(TimerComponent, AnErrorInTheHandlerIsShownAndTheTimerGoesOn) {
  nullplat::NullPlatform p;
  plat::Timer timer(50);
  int ticks = 0;
  timer.onTimer = [&] {
    // The count goes up before the throw, so only the tick at 50 fails. The ticks at 100 and 150
    // still arrive, which makes three by 160.
    if (++ticks == 1) throw plat::Error("bad tick");
  };
  p.ws.runUntil(160);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(p.ws.messageBoxes(), (std::vector<std::string>{"bad tick"}));
}

TEST(TimerComponent, DisabledOrDestroyedTimersDoNotFire) {
  nullplat::NullPlatform p;
  int ticks = 0;
  plat::Timer off(10, false);
  off.onTimer = [&] { ++ticks; };
  {
    plat::Timer gone(10);
    gone.onTimer = [&] { ++ticks; };
    // Only the enabled timer holds a window timer. The one built with false takes none, so the
    // count is 1 and not 2.
    EXPECT_EQ(p.ws.timers().size(), 1u);
  }
  EXPECT_TRUE(p.ws.timers().empty());
  // An interval of 10 would give ten ticks in this time if either timer were still alive in the
  // window system.
  p.ws.runUntil(100);
  EXPECT_EQ(ticks, 0);
}

TEST(TimerComponent, ManyTimersShareTheLoopInOrder) {
  nullplat::NullPlatform p;
  std::vector<int> order;
  plat::Timer a(30), b(20), c(30);
  a.onTimer = [&] { order.push_back(1); };
  b.onTimer = [&] { order.push_back(2); };
  c.onTimer = [&] { order.push_back(3); };
  // Timers due at the same moment fire in the order they were created, not in the order they were
  // last armed: 2 at 20, then 1 and 3 at 30, 2 at 40, and 1, 2, 3 together at 60.
  p.ws.runUntil(60);
  EXPECT_EQ(order, (std::vector<int>{2, 1, 3, 2, 1, 2, 3}));
}

TEST(TimerComponent, ATimerOutlivingItsWindowSystemStartsAfreshOnTheNext) {
  // Held by pointer outside both blocks, so that the timer lives through the end of one platform
  // and the start of another.
  std::unique_ptr<plat::Timer> timer;
  int ticks = 0;
  {
    nullplat::NullPlatform first;
    timer = std::make_unique<plat::Timer>(10);
    timer->onTimer = [&] { ++ticks; };
    first.ws.runUntil(25);
    EXPECT_EQ(ticks, 2);
  }
  timer->setInterval(20);  // no window system: nothing to do, nothing to fail
  {
    nullplat::NullPlatform second;
    // A new window system does not pick the old timer up by itself. The timer is armed again by
    // the next change to it.
    EXPECT_TRUE(second.ws.timers().empty());
    timer->setInterval(30);
    // Ticks at 30, 60 and 90 add three to the two from the first platform.
    second.ws.runUntil(95);
    EXPECT_EQ(ticks, 5);
  }
  timer.reset();  // after the window system is gone
}

// ------------------------------------------------------------ forms, application
struct FailingForm : plat::Form {
  // The member initialiser runs during construction, before FormCreate() is called, so
  // FormCreate() may rely on the component and its interval.
  plat::Timer clock{500};
  bool created = false;
  void FormCreate() override {
    // Recorded before the throw, so the test can tell that FormCreate() ran even though it ended
    // in an error.
    created = clock.interval() == 500;  // components exist already
    throw plat::Error("no picture");
  }
};

TEST(Application, ErrorsInFormCreateAreShownAndTheFormStays) {
  nullplat::NullPlatform p;
  auto form = plat::createForm<FailingForm>();
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->created);
  EXPECT_EQ(p.ws.messageBoxes(), (std::vector<std::string>{"no picture"}));
}

TEST(Application, SynchronizeOnTheMainThreadRunsAtOnce) {
  nullplat::NullPlatform p;
  int runs = 0;
  // No loop is running here. A call that was queued instead of run directly would leave the count
  // at 0 on the next line.
  plat::Application::instance().synchronize([&] { ++runs; });
  EXPECT_EQ(runs, 1);
  // On the main thread the error passes straight to the caller instead of ending in a message box.
  EXPECT_THROW(plat::Application::instance().synchronize([] { throw plat::Error("x"); }),
               plat::Error);
}

TEST(Application, EachPlatformGetsAFreshHiddenWindow) {
  {
    nullplat::NullPlatform p;
    EXPECT_TRUE(ws::isWindow(plat::Application::instance().window()));
  }
  // Between two platforms the application holds no window handle at all, not a stale one from the
  // platform that has gone.
  EXPECT_EQ(plat::Application::instance().window(), 0u);
  nullplat::NullPlatform p;
  const ws::HWND second = plat::Application::instance().window();
  EXPECT_TRUE(ws::isWindow(second));
  // The parent HWND_MESSAGE marks a message-only window, which is never shown on screen.
  EXPECT_EQ(p.ws.window(second)->parent, ws::HWND_MESSAGE);
}

// ------------------------------------------------------------ threads
class Worker : public plat::Thread {
 public:
  // Suspended by default, because the base constructor runs before body_ is set: the body must not
  // start until the object is complete and resume() is called.
  explicit Worker(std::function<void(Worker&)> body, bool createSuspended = true)
      : plat::Thread(createSuspended), body_(std::move(body)) {}
  // The thread has to end here and not in the base destructor, since execute() uses id and body_,
  // which are already destroyed by the time the base destructor runs.
  ~Worker() override { stop(); }
  using plat::Thread::checkSuspended;
  using plat::Thread::synchronize;
  // Written on the worker thread, so read it only once finished() is true.
  std::thread::id id;

 protected:
  void execute() override {
    id = std::this_thread::get_id();
    body_(*this);
  }

 private:
  std::function<void(Worker&)> body_;
};

struct Call {
  int i;
  std::uint64_t time;
  bool onMain;
  friend bool operator==(const Call&, const Call&) = default;
};

TEST(Thread, SynchronisedCallsRunOnTheMainLoopInNoVirtualTime) {
  nullplat::NullPlatform p;
  const auto mainId = std::this_thread::get_id();
  std::vector<Call> calls;
  std::string caught;
  Worker w([&](Worker& self) {
    for (int i = 0; i < 3; ++i) {
      // i is captured by value and the rest by reference. That works because synchronize() returns
      // only after the call has run, which also means calls is touched by one thread at a time and
      // needs no lock.
      self.synchronize([&, i] {
        calls.push_back({i, p.ws.now(), std::this_thread::get_id() == mainId});
      });
    }
    try {
      // An error thrown on the main thread is carried back and thrown again in the worker, at the
      // point where it called synchronize().
      self.synchronize([] { throw std::runtime_error("from the main thread"); });
    } catch (const std::exception& e) {
      caught = e.what();
    }
  });
  p.ws.schedule(100, [&] { w.resume(); });
  p.ws.runUntil(1000);
  // The three calls share time 100: the virtual clock stands still while the worker and the main
  // loop hand over to each other.
  EXPECT_EQ(calls, (std::vector<Call>{{0, 100, true}, {1, 100, true}, {2, 100, true}}));
  EXPECT_EQ(caught, "from the main thread");
  EXPECT_TRUE(w.finished());
}

TEST(Thread, SuspendedDuringAHandOverItStopsAfterTheCall) {
  nullplat::NullPlatform p;
  std::vector<std::uint64_t> times;
  Worker w([&](Worker& self) {
    for (int i = 0; !self.terminated(); ++i) {
      self.synchronize([&, i] {
        times.push_back(p.ws.now());
        // Every third call (i = 2, 5) suspends the worker while it waits for this very call. The
        // call still completes, and the worker parks before making the next one: three calls at
        // 100, three more after the resume at 300.
        if (i % 3 == 2) self.suspend();  // the main thread stops the worker
      });
    }
  });
  p.ws.schedule(100, [&] { w.resume(); });
  p.ws.schedule(300, [&] { w.resume(); });
  p.ws.runUntil(1000);
  EXPECT_EQ(times, (std::vector<std::uint64_t>{100, 100, 100, 300, 300, 300}));
  EXPECT_TRUE(w.suspended());
  EXPECT_FALSE(w.finished());
}

TEST(Thread, CheckSuspendedParksTheWorkerUntilResumed) {
  nullplat::NullPlatform p;
  // Atomic because the worker raises it while the test reads it.
  std::atomic<long> count{0};
  Worker w([&](Worker& self) {
    while (!self.terminated()) {
      self.checkSuspended();
      ++count;
    }
  });
  w.resume();
  w.suspend();
  p.ws.runFor(10);  // the loop waits for the worker to park
  const long parked = count.load();
  p.ws.runFor(10);
  // A second run of the loop without any change in the count shows that the worker is really
  // parked, not merely slow.
  EXPECT_EQ(count.load(), parked);
  EXPECT_TRUE(w.suspended());

  w.resume();
  w.suspend();
  p.ws.runFor(10);
  // A resume followed at once by a suspend is not lost: the worker leaves checkSuspended() and
  // counts at least once before it parks again.
  EXPECT_GT(count.load(), parked);
}

TEST(Thread, CreatedSuspendedItWaitsAndRunsAtLowerPriority) {
  nullplat::NullPlatform p;
  std::mutex m;
  std::vector<std::thread::id> lowered;
  plat::services().lowerThreadPriority = [&] {
    std::lock_guard lock(m);
    lowered.push_back(std::this_thread::get_id());
  };
  std::atomic<bool> ran{false};
  Worker w([&](Worker& self) {
    ran = true;
    self.synchronize([] {});
  });
  // Set while the worker has yet to start. The request is kept and carried out later by the worker
  // itself, as the single recorded id shows.
  w.setLowerPriority();
  p.ws.runFor(100);
  EXPECT_FALSE(ran.load());
  EXPECT_TRUE(w.suspended());
  w.resume();
  p.ws.runFor(100);
  EXPECT_TRUE(w.finished());
  std::lock_guard lock(m);
  EXPECT_EQ(lowered, std::vector<std::thread::id>{w.id});
}

TEST(Thread, DestroyingAThreadThatWaitsForTheMainThreadDoesNotHang) {
  nullplat::NullPlatform p;
  std::atomic<int> calls{0};
  {
    Worker w([&](Worker& self) {
      while (!self.terminated()) self.synchronize([&] { ++calls; });
    });
    // The worker soon blocks in synchronize(), and leaving this block makes the main thread wait
    // for the worker. Unless the calls were served during that wait, each would wait for the other
    // for ever.
    w.resume();
    // No loop runs: stopping the worker serves its calls meanwhile.
  }
  SUCCEED();
  // A thread that never started is simply dropped.
  Worker idle([](Worker&) { FAIL() << "never resumed"; });
}

TEST(Thread, ASynchronisedCallThatCannotReachTheMainThreadFails) {
  nullplat::NullPlatform p;
  // Synchronised calls reach the main thread through this hidden window. Without it the worker
  // must get an error, as waiting would never end.
  ws::destroyWindow(plat::Application::instance().window());
  std::string caught;
  bool ran = false;
  Worker w([&](Worker& self) {
    try {
      self.synchronize([&] { ran = true; });
    } catch (const plat::Error& e) {
      caught = e.what();
    }
  });
  w.resume();
  p.ws.runFor(10);
  EXPECT_TRUE(w.finished());
  EXPECT_FALSE(ran);
  EXPECT_FALSE(caught.empty());
}

// ------------------------------------------------------------ random
TEST(Random, LinearCongruentialSteps) {
  plat::randSeed(0);
  plat::random(10);
  // The seed steps as seed * 134775813 + 1, modulo 2 to the power 32: 0 gives 1, and 1 gives
  // 134775814.
  EXPECT_EQ(plat::randSeed(), 1u);
  plat::random(10);
  EXPECT_EQ(plat::randSeed(), 134775814u);
  plat::randSeed(0xFFFFFFFFu);  // wraps in 32 bits
  plat::random(10);
  // The product is formed in 64 bits, where it fits, and the cast keeps the low 32 bits, just as
  // the wrapping step does.
  EXPECT_EQ(plat::randSeed(), static_cast<std::uint32_t>(0xFFFFFFFFull * 134775813ull + 1));
}

TEST(Random, ASeedGivesTheSameSequence) {
  std::vector<std::int32_t> a, b;
  plat::randSeed(2024);
  for (int i = 0; i < 50; ++i) a.push_back(plat::random(1000));
  plat::randSeed(2024);
  for (int i = 0; i < 50; ++i) b.push_back(plat::random(1000));
  EXPECT_EQ(a, b);
}

TEST(Random, RangeAndUniformity) {
  plat::randSeed(77);
  // The ends matter most: 1 allows nothing but 0, and the largest 32-bit value would show an
  // overflow in the scaling as a negative or too large result.
  for (std::int32_t n : {1, 2, 7, 1000, std::numeric_limits<std::int32_t>::max()}) {
    for (int i = 0; i < 1000; ++i) {
      const std::int32_t r = plat::random(n);
      ASSERT_GE(r, 0);
      ASSERT_LT(r, n);
    }
  }
  // An empty or negative range gives 0 instead of failing.
  EXPECT_EQ(plat::random(0), 0);
  EXPECT_EQ(plat::random(-5), 0);

  // Chi-square over ten buckets: 27.9 is the 0.1 % point for 9 degrees.
  constexpr int kDraws = 100000;
  std::vector<int> buckets(10);
  for (int i = 0; i < kDraws; ++i) ++buckets[static_cast<std::size_t>(plat::random(10))];
  double chi2 = 0;
  // Each bucket expects 10000 draws, so one holding 10100 adds 100 * 100 / 10000 = 1 to the sum.
  // The fixed seed above makes the result the same on every run.
  for (int c : buckets) chi2 += (c - kDraws / 10.0) * (c - kDraws / 10.0) / (kDraws / 10.0);
  EXPECT_LT(chi2, 27.9);
}

// ------------------------------------------------------------ command line
TEST(CommandLine, ParamsByIndex) {
  const plat::CommandLine args({"rainpond", "/p", "1234"});
  // The program name sits at index 0 and is not counted, so three strings give 2.
  EXPECT_EQ(args.paramCount(), 2);
  EXPECT_EQ(args.paramStr(0), "rainpond");
  EXPECT_EQ(args.paramStr(2), "1234");
  // An index past the end or below zero gives an empty string, so callers may ask for a parameter
  // without checking the count first.
  EXPECT_EQ(args.paramStr(3), "");
  EXPECT_EQ(args.paramStr(-1), "");
  EXPECT_EQ(plat::CommandLine().paramCount(), 0);
}

TEST(CommandLine, StrToInt) {
  const struct {
    const char* text;
    std::int32_t value;
  } good[] = {{"0", 0},
              {"42", 42},
              {"-17", -17},
              {"+5", 5},
              {"007", 7},
              {"2147483647", 2147483647},
              {"-2147483648", std::numeric_limits<std::int32_t>::min()}};
  for (const auto& c : good) EXPECT_EQ(plat::strToInt(c.text), c.value) << c.text;

  // The whole text must be a decimal number: spaces, a lone sign, a second sign, hex and fractions
  // are refused. So are values one past either end of the 32-bit range, and one too long even for
  // 64 bits.
  for (const char* bad : {"", "-", "+", " 1", "1 ", "abc", "12a", "1.5", "0x10", "--1",
                          "2147483648", "-2147483649", "99999999999999999999"}) {
    try {
      plat::strToInt(bad);
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const plat::ConvertError& e) {
      // The message quotes the text exactly as given, so the empty string appears as two quotes
      // side by side.
      EXPECT_EQ(std::string(e.what()), "'" + std::string(bad) + "' is not a valid integer value");
    }
  }
}

// ------------------------------------------------------------ services
TEST(Services, StandInsWhenThePlatformHasNone) {
  { nullplat::NullPlatform p; }  // leaves no services behind
  // Opening gives an object even without a platform. The failure comes on first use, as an error
  // callers can catch, rather than as a null pointer.
  auto store = plat::openUserStore();
  try {
    store->openKey("software\\Lagunet", true);
    ADD_FAILURE() << "a store without a platform opened a key";
  } catch (const plat::RegistryError& e) {
    EXPECT_STREQ(e.what(), "no per-user store available");
  }
  EXPECT_THROW(store->readString("x"), plat::RegistryError);

  auto sound = plat::openSoundDevice();
  EXPECT_FALSE(sound->available());
  // The silent device accepts clips and play calls, so callers need not ask available() first.
  sound->play(sound->addClip(plat::WaveClip{}));

  // A factory that returns null is treated like a missing one, so the caller still gets a device
  // to call.
  plat::services().openSound = [] { return std::unique_ptr<plat::SoundDevice>(); };
  EXPECT_FALSE(plat::openSoundDevice()->available());
  // The services are shared by the whole process. Resetting them keeps this factory, and whatever
  // else was set, out of the tests that follow.
  plat::services() = plat::Services{};
}

}  // namespace
