// The async building blocks: inbox, one-shot, locks, tasks, blocking pool,
// block_on and the deadline race.
#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

#include "core/async/async_mutex.h"
#include "core/async/async_rwlock.h"
#include "core/async/blocking.h"
#include "core/async/deadline.h"
#include "core/async/inbox.h"
#include "core/async/lane.h"
#include "core/async/oneshot.h"
#include "core/async/runtime.h"
#include "core_support.h"

namespace corvane::core::async {
namespace {

using namespace std::chrono_literals;
using testing::run_on;
using Clock = std::chrono::steady_clock;

// gtest builds a new fixture object for each test, so each one starts with its own three-worker
// runtime. Tests drive coroutines on it from the gtest thread through run_on; those that depend on
// queueing order or on ending a runtime build a separate one.
class AsyncTest : public ::testing::Test {
 protected:
  Runtime rt{3};
};

// ------------------------------------------------------------------ inbox

TEST_F(AsyncTest, InboxDrainsEverythingQueuedThenEndsWhenLastSenderGoes) {
  // Room for 8 is more than the three sends need, so none of them waits for a receiver that starts
  // reading only afterwards.
  auto [tx, rx] = make_inbox<int>(8);
  auto copy = tx;
  run_on(rt, [](InboxSender<int> a, InboxSender<int> b) -> asio::awaitable<void> {
    EXPECT_TRUE(co_await a.send(1));
    EXPECT_TRUE(co_await b.send(2));
    EXPECT_TRUE(co_await a.send(3));
  }(std::move(tx), std::move(copy)));
  // Both copies are gone now; the queue still yields what it holds.
  auto got = run_on(rt, [](InboxReceiver<int>& r) -> asio::awaitable<std::vector<int>> {
    // The loop ends on the empty optional that recv gives once the queue is empty and no sender is
    // left. With a sender still alive, the fourth recv would wait and run_on would not return.
    std::vector<int> out;
    while (auto v = co_await r.recv()) out.push_back(*v);
    co_return out;
  }(rx));
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
}

TEST_F(AsyncTest, InboxStaysOpenWhileAnySenderCopyLives) {
  auto [tx, rx] = make_inbox<int>(8);
  { auto dropped_copy = tx; }
  // The result has two layers: the outer one is empty on timeout, the inner one is recv's own
  // optional. An ended inbox would give a filled outer layer holding an empty inner one, so an
  // empty outer layer shows the receive was still waiting.
  auto r = run_on(rt, with_deadline(rx.recv(), 50ms));
  EXPECT_FALSE(r.has_value()) << "the inbox ended although a sender copy is alive";
  // The abandoned receive was withdrawn: a later message is still delivered.
  run_on(rt, [](InboxSender<int>& t) -> asio::awaitable<void> { EXPECT_TRUE(co_await t.send(7)); }(tx));
  auto v = run_on(rt, rx.recv());
  EXPECT_EQ(v, 7);
}

TEST_F(AsyncTest, FullInboxMakesSendersWaitInArrivalOrder) {
  // Two slots, filled by the messages 1 and 2 below, so that each later send finds no room.
  auto [tx, rx] = make_inbox<int>(2);
  Runtime one(1);  // one worker, so the senders queue in spawn order
  run_on(one, [](InboxSender<int>& t) -> asio::awaitable<void> {
    co_await t.send(1);
    co_await t.send(2);
  }(tx));
  // A full inbox: a bounded send gives up.
  auto status = run_on(one, tx.send_until(99, Clock::now() + 30ms));
  // The value 99 is also missing from the list checked at the end, which shows that the timed-out
  // send left nothing behind in the queue.
  EXPECT_EQ(status, SendStatus::TimedOut);

  std::vector<TaskHandle> senders;
  for (int i = 3; i <= 5; ++i)
    senders.push_back(one.spawn([](InboxSender<int> t, int v) -> asio::awaitable<void> { co_await t.send(v); }(tx, i)));
  std::this_thread::sleep_for(30ms);
  // After the pause the three senders have had time to reach their waits. The size must still be
  // the capacity: a waiting message is not counted and does not squeeze in beyond it.
  EXPECT_EQ(rx.size(), 2u);
  auto got = run_on(one, [](InboxReceiver<int>& r) -> asio::awaitable<std::vector<int>> {
    std::vector<int> out;
    // Exactly five receives: tx is still alive in the test, so a sixth would wait instead of
    // reporting the end. Each receive that frees a slot lets the next waiting sender in.
    for (int i = 0; i < 5; ++i) out.push_back(*co_await r.recv());
    co_return out;
  }(rx));
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(AsyncTest, SendFailsOnlyWhenTheReceiverIsGone) {
  auto [tx, rx] = make_inbox<int>(1);
  run_on(rt, [](InboxSender<int>& t) -> asio::awaitable<void> { EXPECT_TRUE(co_await t.send(1)); }(tx));
  // A sender waiting for room learns it when the receiver goes away.
  auto waiting = rt.spawn([](InboxSender<int> t) -> asio::awaitable<void> { EXPECT_FALSE(co_await t.send(2)); }(tx));
  // Gives the spawned send time to block on the one-slot inbox, so that the loss of the receiver
  // reaches it while it waits and not before it starts.
  std::this_thread::sleep_for(20ms);
  { auto gone = std::move(rx); }
  // The task's own EXPECT_FALSE checks the failed send; finished() adds that the waiting sender
  // was really woken and ran to its end.
  EXPECT_TRUE(run_on(rt, waiting.join()).finished());
  EXPECT_FALSE(run_on(rt, tx.send(3)));
  EXPECT_TRUE(tx.is_closed());
}

TEST_F(AsyncTest, ClosingTheInboxKeepsWhatIsQueued) {
  auto [tx, rx] = make_inbox<int>(4);
  run_on(rt, [](InboxSender<int>& t) -> asio::awaitable<void> {
    co_await t.send(1);
    co_await t.send(2);
  }(tx));
  // Closing from the receiving side refuses new messages at once, while 1 and 2 stay readable.
  rx.close();
  EXPECT_FALSE(run_on(rt, tx.send(3)));
  EXPECT_EQ(run_on(rt, rx.recv()), 1);
  EXPECT_EQ(run_on(rt, rx.recv()), 2);
  // tx is still alive here, so this end of the inbox comes from close() and not from the last
  // sender going away.
  EXPECT_EQ(run_on(rt, rx.recv()), std::nullopt);
}

TEST_F(AsyncTest, WakerInterruptsAWaitingReceiverOnce) {
  auto [tx, rx] = make_inbox<int>(4);
  auto waker = rx.waker();
  waker.wake();  // before the wait: remembered
  // No message is ever sent in this test. If the early wake were lost, this receive would have
  // nothing to end it and run_on would block.
  EXPECT_EQ(run_on(rt, rx.recv_or_woken()).status, RecvStatus::Woken);
  // Like the other spawned lambdas here, this one captures nothing and gets its data as
  // parameters. The closure is a temporary that dies at the end of this statement, while the task
  // runs on; parameters live in the coroutine frame, captures would dangle.
  auto r = rt.spawn([](InboxReceiver<int>& r) -> asio::awaitable<void> {
    auto got = co_await r.recv_or_woken();
    EXPECT_EQ(got.status, RecvStatus::Woken);
  }(rx));
  std::this_thread::sleep_for(20ms);
  // The pause before it lets the task reach its wait, so this wake covers the case of a receiver
  // already suspended, as opposed to the remembered wake above.
  waker.wake();
  EXPECT_TRUE(run_on(rt, r.join()).finished());
}

// ------------------------------------------------------------------ one-shot

TEST_F(AsyncTest, OneshotDeliversItsValue) {
  auto [tx, rx] = make_oneshot<std::string>();
  // The receiver goes in by reference, which is sound because the test joins the task before rx
  // leaves scope.
  auto waiting = rt.spawn([](OneshotReceiver<std::string>& r) -> asio::awaitable<void> {
    auto v = co_await r.recv();
    EXPECT_TRUE(v.has_value());
    // EXPECT_ macros go on after a failure, and ASSERT_ macros contain a plain return, which a
    // coroutine may not have. So the body leaves by hand before it would dereference an empty
    // result.
    if (!v) co_return;
    EXPECT_EQ(*v, "reply");
  }(rx));
  std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(tx.send("reply"));
  EXPECT_TRUE(run_on(rt, waiting.join()).finished());
}

TEST_F(AsyncTest, OneshotReportsSenderGoneWithoutAValue) {
  auto [tx, rx] = make_oneshot<int>();
  auto waiting = rt.spawn([](OneshotReceiver<int>& r) -> asio::awaitable<void> {
    auto v = co_await r.recv();
    EXPECT_FALSE(v.has_value());
    if (v) co_return;
    EXPECT_EQ(v.error(), OneshotError::SenderGone);
    // The wording is pinned too, so changing the text of this error breaks the test.
    EXPECT_EQ(to_string(v.error()), "sender gone without a value");
  }(rx));
  std::this_thread::sleep_for(10ms);
  { auto gone = std::move(tx); }
  EXPECT_TRUE(run_on(rt, waiting.join()).finished());
}

TEST_F(AsyncTest, OneshotSendFailsWhenReceiverIsGone) {
  auto [tx, rx] = make_oneshot<int>();
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(1));
}

// ------------------------------------------------------------------ deadline race

TEST_F(AsyncTest, ArrivedReplyWinsOverAnExpiredDeadline) {
  auto [tx, rx] = make_oneshot<int>();
  tx.send(5);
  // The deadline is already in the past, but the value is there.
  auto r = run_on(rt, rx.recv_until(Clock::now() - 1s));
  ASSERT_TRUE(r.has_value());
  // Two layers again: the outer one says whether the wait beat its deadline, the inner one whether
  // the sender gave a value. The second star reaches the int.
  EXPECT_EQ(**r, 5);
  auto [tx2, rx2] = make_oneshot<int>();
  tx2.send(6);
  // A zero limit puts the generic wrapper in the same race: its time is up at the start, yet the
  // receive that can complete must win.
  auto g = run_on(rt, with_deadline(rx2.recv(), 0ms));
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(**g, 6);
}

TEST_F(AsyncTest, DeadlinePassesWithoutAReply) {
  auto [tx, rx] = make_oneshot<int>();
  // Taken before the deadline is computed. The deadline is then at least start + 40ms, so the
  // check below cannot fail merely because of the time between the two clock reads.
  auto start = Clock::now();
  auto r = run_on(rt, rx.recv_until(Clock::now() + 40ms));
  EXPECT_FALSE(r.has_value());
  EXPECT_GE(Clock::now() - start, 40ms);
  // A value sent after the timeout is still there for a later receive.
  tx.send(1);
  EXPECT_EQ(*run_on(rt, rx.recv()), 1);
}

TEST_F(AsyncTest, AnEarlierDeadlineArrivingLaterIsNotHeldBackByTheOneBeforeIt) {
  auto [tx_long, rx_long] = make_oneshot<int>();
  auto long_wait = rt.spawn([](OneshotReceiver<int> rx) -> asio::awaitable<void> {
    auto r = co_await rx.recv_until(Clock::now() + 1h);
    // Checks all layers in turn: deadline not passed, value present, value right. The exception
    // ends the task as panicked, which makes finished() false at the join.
    if (!r || !*r || **r != 7) throw std::runtime_error("the long wait lost its value");
  }(std::move(rx_long)));
  // Each shorter deadline comes after a longer one; had it to wait for the
  // timer set for the hour, the test would not finish.
  for (auto d : {400ms, 100ms, 20ms}) {
    // tx stays in scope during the wait, so the wait can end by its deadline and not by the sender
    // going away.
    auto [tx, rx] = make_oneshot<int>();
    EXPECT_FALSE(run_on(rt, rx.recv_until(Clock::now() + d)).has_value());
  }
  // The three short deadlines have run out by now; the hour-long wait must not have been ended
  // along with them.
  EXPECT_FALSE(long_wait.is_finished());
  tx_long.send(7);
  EXPECT_TRUE(run_on(rt, long_wait.join()).finished());
}

TEST_F(AsyncTest, ManyConcurrentDeadlinesEachEndTheirOwnWait) {
  // Half the waits get their value, half run out; each must end its own way.
  constexpr int kWaits = 200;
  // Keeps every sender alive until the end. If the odd ones were dropped, their waits would end by
  // a missing sender instead of by timeout.
  std::vector<OneshotSender<int>> senders;
  std::vector<TaskHandle> tasks;
  std::atomic<int> values{0}, timeouts{0};
  for (int i = 0; i < kWaits; ++i) {
    auto [tx, rx] = make_oneshot<int>();
    senders.push_back(std::move(tx));
    // Even i waits up to an hour, odd i between 1 and 17 ms: i = 1 gives 2 ms, i = 17 gives 1 ms,
    // i = 33 gives 17 ms. Many short deadlines therefore coincide or lie close together, out of
    // order.
    const auto deadline = Clock::now() + (i % 2 == 0 ? 1h : std::chrono::milliseconds(1 + i % 17));
    tasks.push_back(rt.spawn([](OneshotReceiver<int> rx, Clock::time_point d, std::atomic<int>& v,
                                std::atomic<int>& t) -> asio::awaitable<void> {
      auto r = co_await rx.recv_until(d);
      ++(r ? v : t);
    }(std::move(rx), deadline, values, timeouts)));
  }
  // A send may come before or after its task has reached the wait. Both are fine, since a one-shot
  // keeps its value for a later receive.
  for (int i = 0; i < kWaits; i += 2) senders[static_cast<std::size_t>(i)].send(i);
  for (auto& t : tasks) EXPECT_TRUE(run_on(rt, t.join()).finished());
  EXPECT_EQ(values.load(), kWaits / 2);
  EXPECT_EQ(timeouts.load(), kWaits / 2);
}

TEST(AsyncDeadlines, ContextsThatComeAndGoOnOneThreadEachKeepTheirDeadlines) {
  // Each context in turn, run on this thread and gone before the next: a
  // new one often takes the address of the one before, whose deadlines are
  // gone with it, and its own waits must still run out.
  for (int round = 0; round < 3; ++round) {
    auto ctx = std::make_unique<asio::io_context>();
    auto [tx, rx] = make_oneshot<int>();
    // Three states: unset means the coroutine did not get past its wait, false that the wait ended
    // otherwise than by timeout, true that the deadline ran out. The comparison below accepts just
    // the last.
    std::optional<bool> timed_out;
    asio::co_spawn(
        *ctx,
        [](OneshotReceiver<int>& r, std::optional<bool>& out) -> asio::awaitable<void> {
          out = !(co_await r.recv_until(Clock::now() + 20ms)).has_value();
        }(rx, timed_out),
        asio::detached);
    // run_for returns as soon as the context has no work left, so a good round takes about 20 ms.
    // The five seconds only limit a round whose timer got lost.
    ctx->run_for(5s);
    ASSERT_EQ(timed_out, std::optional<bool>(true)) << "round " << round;
  }
}

TEST_F(AsyncTest, WithDeadlinePassesExceptionsThrough) {
  // The unreachable co_return is what makes this lambda a coroutine. Without it the exception
  // would leave the call failing() itself, before with_deadline had anything to wait for.
  auto failing = []() -> asio::awaitable<int> {
    throw std::runtime_error("inner");
    co_return 0;
  };
  EXPECT_THROW(run_on(rt, with_deadline(failing(), 1s)), std::runtime_error);
}

// ------------------------------------------------------------------ locks

TEST_F(AsyncTest, MutexServesWaitersInArrivalOrderWithoutBlockingTheWorker) {
  Runtime one(1);
  AsyncMutex m;
  auto held = m.try_lock();
  ASSERT_TRUE(held);
  // A second attempt from the same thread fails too: the lock is not recursive.
  EXPECT_FALSE(m.try_lock());
  // A plain vector without a lock of its own: the tasks append while they hold m, and the test
  // reads it after joining them all.
  std::vector<int> order;
  std::vector<TaskHandle> tasks;
  for (int i = 0; i < 5; ++i)
    tasks.push_back(one.spawn([](AsyncMutex& m, std::vector<int>& order, int i) -> asio::awaitable<void> {
      auto g = co_await m.lock();
      order.push_back(i);
      co_await sleep_for(1ms);  // holds the lock across a suspension
    }(m, order, i)));
  // The single worker is free while they wait: it can still run this.
  EXPECT_EQ(run_on(one, []() -> asio::awaitable<int> { co_return 42; }()), 42);
  // Gives up the lock the test has held so far, which starts the chain: each waiter in turn gets
  // it, appends its number and passes it on.
  held.reset();
  for (auto& t : tasks) EXPECT_TRUE(run_on(one, t.join()).finished());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  // Succeeds if the last task's guard has released the lock, so no ownership was lost along the
  // queue.
  EXPECT_TRUE(m.try_lock());
}

TEST_F(AsyncTest, QueuedWriterStopsLaterReaders) {
  Runtime one(1);
  AsyncRwLock l;
  auto reader = l.try_read();
  ASSERT_TRUE(reader);
  // This second guard is a temporary and is released at once. From here on, reader alone holds the
  // lock.
  EXPECT_TRUE(l.try_read()) << "readers share the lock";
  std::vector<std::string> order;
  auto writer = one.spawn([](AsyncRwLock& l, std::vector<std::string>& o) -> asio::awaitable<void> {
    auto g = co_await l.write();
    o.push_back("writer");
  }(l, order));
  // Until the writer is queued, a reader still gets in.
  while (auto probe = l.try_read()) std::this_thread::sleep_for(1ms);
  auto late_reader = one.spawn([](AsyncRwLock& l, std::vector<std::string>& o) -> asio::awaitable<void> {
    auto g = co_await l.read();
    o.push_back("late reader");
  }(l, order));
  std::this_thread::sleep_for(20ms);
  // With just the held read lock in the way this would succeed, as it did above. The refusal
  // therefore comes from the writer in the queue.
  EXPECT_FALSE(l.try_read()) << "a queued writer must stop new readers";
  EXPECT_TRUE(order.empty());
  // The last read lock goes, which lets the writer in first and the late reader after it.
  reader.reset();
  EXPECT_TRUE(run_on(one, writer.join()).finished());
  EXPECT_TRUE(run_on(one, late_reader.join()).finished());
  EXPECT_EQ(order, (std::vector<std::string>{"writer", "late reader"}));
}

// ------------------------------------------------------------------ tasks

TEST_F(AsyncTest, TaskOutcomesAreKeptApart) {
  auto finished = rt.spawn([]() -> asio::awaitable<void> { co_return; }());
  auto panicked = rt.spawn([]() -> asio::awaitable<void> {
    throw std::runtime_error("boom");
    co_return;
  }());
  // The sleep is far longer than the test should take, so a prompt join below shows that abort()
  // cut it short.
  auto aborted = rt.spawn([]() -> asio::awaitable<void> { co_await sleep_for(30s); }());
  std::this_thread::sleep_for(10ms);
  aborted.abort();

  EXPECT_EQ(run_on(rt, finished.join()).kind, TaskOutcomeKind::Finished);
  auto p = run_on(rt, panicked.join());
  EXPECT_EQ(p.kind, TaskOutcomeKind::Panicked);
  // The outcome carries the what() text of the exception that ended the task.
  EXPECT_EQ(p.message, "boom");
  EXPECT_EQ(run_on(rt, aborted.join()).kind, TaskOutcomeKind::Aborted);
}

TEST_F(AsyncTest, AbortWithdrawsAWaitOnOurPrimitives) {
  auto [tx, rx] = make_inbox<int>(4);
  // The receiver is passed by reference, so it survives the aborted task and its size can be read
  // afterwards.
  auto task = rt.spawn([](InboxReceiver<int>& r) -> asio::awaitable<void> { co_await r.recv(); }(rx));
  std::this_thread::sleep_for(10ms);
  task.abort();
  EXPECT_EQ(run_on(rt, task.join()).kind, TaskOutcomeKind::Aborted);
  // Sent after the abort has completed. If the dead task's wait were still registered, it could
  // swallow this message and the size would be 0.
  run_on(rt, tx.send(1));
  EXPECT_EQ(rx.size(), 1u) << "the aborted receive must not have taken the message";
}

TEST_F(AsyncTest, BlockingWorkRunsOffTheWorkersAndResumesOnThem) {
  auto r = run_on(rt, []() -> asio::awaitable<std::pair<bool, bool>> {
    // The lambda runs on the blocking pool and its result becomes the value of the co_await, so
    // the pair compares the thread inside the section with the one after it.
    bool inside_on_worker = co_await run_blocking([] { return Runtime::on_worker_thread(); });
    co_return std::pair{inside_on_worker, Runtime::on_worker_thread()};
  }());
  EXPECT_FALSE(r.first) << "blocking work ran on a worker thread";
  EXPECT_TRUE(r.second) << "the task did not resume on a worker";
  EXPECT_THROW(run_on(rt, run_blocking([]() -> int { throw std::runtime_error("disk"); })), std::runtime_error);
  // A callable without a result must work as well.
  run_on(rt, run_blocking([] {}));
}

// Started under a narrower CPU set (taskset, a container's), the runtime and
// the blocking pool count the processors of that set, not the machine's.
TEST(ThreadCounts, FollowTheProcessorsTheProcessMayRunOn) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  constexpr int kAllowed = 5;  // above both floors, below the machine's count
  // With six processors the test runs, and a count taken from the whole machine would give 6
  // instead of 5. With exactly five the two could not be told apart, so it is skipped.
  if (CPU_COUNT(&all) < kAllowed || std::thread::hardware_concurrency() <= kAllowed) {
    GTEST_SKIP() << "needs more than " << kAllowed << " processors";
  }
  cpu_set_t some;
  CPU_ZERO(&some);
  // Takes the first five processors that are allowed, whatever their numbers: from 2, 3, 8, 9, 12
  // and 13 it keeps 2, 3, 8, 9 and 12.
  for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < kAllowed; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &some);
      ++kept;
    }
  }
  // The mask is the calling thread's, and the threads it starts inherit it.
  ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
  // The counts are read under the narrow mask but compared after it is restored, so a failed
  // comparison cannot leave this thread pinned for the tests that follow.
  const std::size_t cores = usable_cores();
  const std::size_t pool = blocking_pool_threads();
  const std::size_t workers = Runtime().worker_count();
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(cores, std::size_t{kAllowed});
  EXPECT_EQ(workers, std::size_t{kAllowed});
  EXPECT_EQ(pool, std::size_t{kAllowed});
  // Asked again under the restored mask, the count must follow it: a value cached from the first
  // call would still be 5.
  EXPECT_EQ(usable_cores(), static_cast<std::size_t>(CPU_COUNT(&all)));
}

TEST_F(AsyncTest, RuntimeEndWaitsForABlockingSectionThatOutlivesTheGracePeriod) {
  // Declared outside the runtime's scope, so the section writes to live variables even while the
  // runtime is being destroyed.
  std::atomic<bool> started{false}, returned{false};
  {
    Runtime rt2{2};
    rt2.spawn([](std::atomic<bool>& s, std::atomic<bool>& r) -> asio::awaitable<void> {
      // The references captured here point to what the coroutine's parameters refer to. The
      // coroutine is suspended until the section ends, so it has to be resumed on rt2, which is
      // why the destructor must wait.
      co_await run_blocking([&] {
        s = true;
        std::this_thread::sleep_for(2500ms);
        r = true;
      });
    }(started, returned));
    while (!started) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(returned) << "the runtime ended while its blocking section still had to resume on it";
}

TEST_F(AsyncTest, LaneRunsEverySectionOfManyConcurrentCallersOneAtATimeOffTheWorkers) {
  // Quick sections end while their caller still waits for them; every
  // seventh is slow enough that its caller suspends and is woken later. Both
  // ways must resume every caller exactly once, with its own value.
  BlockingLane lane;
  constexpr int kTasks = 16, kSections = 300;
  std::atomic<int> inside{0}, overlapped{0}, on_worker{0};
  // A plain long on purpose: the lane's one-at-a-time rule is its only protection, and the test
  // reads it after all callers are joined. The expected sum is 16 * 300 = 4800.
  long total = 0;  // touched only inside sections
  std::vector<TaskHandle> tasks;
  for (int t = 0; t < kTasks; ++t) {
    tasks.push_back(rt.spawn([](BlockingLane& lane, int t, std::atomic<int>& inside, std::atomic<int>& overlapped,
                                std::atomic<int>& on_worker, long& total) -> asio::awaitable<void> {
      for (int i = 0; i < kSections; ++i) {
        const int got = co_await lane.run([&, i] {
          // fetch_add returns the count before the addition, so anything but 0 means another
          // section was inside at that moment.
          if (inside.fetch_add(1) != 0) ++overlapped;
          if (Runtime::on_worker_thread()) ++on_worker;
          if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
          ++total;
          inside.fetch_sub(1);
          // Unique to caller and round, because i stays below 300: caller 2 in round 5 expects
          // 605. A value handed to the wrong caller is thus noticed.
          return t * kSections + i;
        });
        // Throwing ends this caller at its first wrong result, and the text comes out through
        // outcome.message at the join.
        if (got != t * kSections + i) throw std::runtime_error("a section's value went to another caller");
        if (!Runtime::on_worker_thread()) throw std::runtime_error("the caller did not resume on a worker");
      }
    }(lane, t, inside, overlapped, on_worker, total)));
  }
  for (auto& task : tasks) {
    auto outcome = run_on(rt, task.join());
    EXPECT_TRUE(outcome.finished()) << outcome.message;
  }
  EXPECT_EQ(overlapped.load(), 0) << "two sections of one lane ran side by side";
  EXPECT_EQ(on_worker.load(), 0) << "a section ran on a runtime worker";
  EXPECT_EQ(total, long{kTasks} * kSections);
  // A section's exception reaches its caller through the co_await, here on a lane that has already
  // served all the callers above.
  EXPECT_THROW(run_on(rt, lane.run([]() -> int { throw std::runtime_error("disk"); })), std::runtime_error);
}

TEST_F(AsyncTest, RuntimeEndWaitsForALaneSectionThatOutlivesTheGracePeriod) {
  // Declared before rt2, so the lane outlives the runtime that has to wait for its section.
  BlockingLane lane;
  std::atomic<bool> started{false}, returned{false};
  {
    Runtime rt2{2};
    rt2.spawn([](BlockingLane& lane, std::atomic<bool>& s, std::atomic<bool>& r) -> asio::awaitable<void> {
      co_await lane.run([&] {
        s = true;
        std::this_thread::sleep_for(2500ms);
        r = true;
      });
    }(lane, started, returned));
    while (!started) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(returned) << "the runtime ended while its lane section still had to resume on it";
}

TEST_F(AsyncTest, BlockOnWaitsFromTheMainThreadAndIsRefusedOnWorkers) {
  EXPECT_EQ(rt.block_on([]() -> asio::awaitable<int> { co_return 9; }()), 9);
  EXPECT_THROW(rt.block_on([]() -> asio::awaitable<void> {
    throw std::runtime_error("start failed");
    co_return;
  }()),
               std::runtime_error);
  auto refused = run_on(rt, [](Runtime& rt) -> asio::awaitable<bool> {
    // Only logic_error counts as the refusal. Another exception would pass through run_on and fail
    // the test, and a block_on that went ahead would end in the false below.
    try {
      rt.block_on([]() -> asio::awaitable<int> { co_return 1; }());
    } catch (const std::logic_error&) {
      co_return true;
    }
    co_return false;
  }(rt));
  EXPECT_TRUE(refused);
}

TEST_F(AsyncTest, StopAbortsSuspendedTasks) {
  auto rt2 = std::make_unique<Runtime>(2);
  // tx stays here while the receiver moves into the task. With a sender alive and nothing sent,
  // the wait can end only through the stop.
  auto [tx, rx] = make_inbox<int>(4);
  auto task = rt2->spawn([](InboxReceiver<int> r) -> asio::awaitable<void> { co_await r.recv(); }(std::move(rx)));
  std::this_thread::sleep_for(10ms);
  rt2->stop();
  // Checked right after stop() without a join: the stop must not return before the aborted task
  // has its outcome.
  EXPECT_TRUE(task.is_finished());
  EXPECT_EQ(task.outcome()->kind, TaskOutcomeKind::Aborted);
}

TEST_F(AsyncTest, StopRequestedFromAWorkerEndsTheRuntimeCleanly) {
  auto rt2 = std::make_unique<Runtime>(2);
  auto done = std::make_shared<std::promise<void>>();
  auto stopped = done->get_future();
  rt2->spawn([](Runtime& r, std::shared_ptr<std::promise<void>> d) -> asio::awaitable<void> {
    r.stop();  // e.g. a quit command running on the runtime
    // Reached once stop() has returned on the worker itself, so the future also shows that the
    // worker did not wait for its own end.
    d->set_value();
    co_return;
  }(*rt2, done));
  // The time limit turns a stop that never returns into a failed check at this point.
  ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready);
  rt2.reset();  // joins the worker that asked for the stop
}

TEST_F(AsyncTest, StopAbortsTasksSpawnedWhileItStopsAndRefusesLaterOnes) {
  auto rt2 = std::make_unique<Runtime>(2);
  // Guards late, which a worker of rt2 writes and this thread reads.
  std::mutex m;
  TaskHandle late;
  // A task that starts another one on its way out of the abort.
  rt2->spawn([](Runtime& r, std::mutex& m, TaskHandle& late) -> asio::awaitable<void> {
    // The abort arrives as an exception out of the co_await. The handler may spawn, since that is
    // an ordinary call, but co_await is not allowed inside a handler. Rethrowing keeps the abort
    // going instead of swallowing it.
    try {
      co_await sleep_for(30s);
    } catch (...) {
      std::lock_guard lk(m);
      late = r.spawn(sleep_for(30s));
      throw;
    }
  }(*rt2, m, late));
  std::this_thread::sleep_for(10ms);
  rt2->stop();
  {
    std::lock_guard lk(m);
    ASSERT_TRUE(late);
    ASSERT_TRUE(late.is_finished());
    // Being finished is not enough: the message tells an orderly abort from other ways of ending
    // the task.
    EXPECT_EQ(late.outcome()->message, "aborted") << "the stop must abort it, not drop it after the grace period";
  }
  // Even a stopped runtime gives back a usable handle, one that already holds its aborted outcome.
  auto after = rt2->spawn([]() -> asio::awaitable<void> { co_return; }());
  ASSERT_TRUE(after.is_finished()) << "a task spawned after the stop would never run nor end";
  EXPECT_TRUE(after.outcome()->aborted());
}

TEST_F(AsyncTest, StopFromAWorkerAndTheDestructorDoNotBothJoinTheThreads) {
  auto rt2 = std::make_unique<Runtime>(3);
  std::atomic<bool> stopping{false};
  // Holds a worker, so the stop below is still joining it when the runtime
  // is destroyed.
  rt2->spawn([]() -> asio::awaitable<void> {
    // Blocks the thread itself, unlike the awaitable sleep, so an abort cannot shorten it.
    std::this_thread::sleep_for(300ms);
    co_return;
  }());
  rt2->spawn([](Runtime& r, std::atomic<bool>& s) -> asio::awaitable<void> {
    s = true;
    r.stop();
    co_return;
  }(*rt2, stopping));
  while (!stopping) std::this_thread::sleep_for(1ms);
  // Long enough for stop() to get under way, yet well inside the 300 ms for which the other worker
  // is held.
  std::this_thread::sleep_for(50ms);
  // There is no value to check: the test passes if the destructor gets along with the stop still
  // in progress and returns.
  rt2.reset();
}

}  // namespace
}  // namespace corvane::core::async
