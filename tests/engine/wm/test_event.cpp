// The queue, routing, double clicks, key repeat, move folding, timers and
// the frame step, on a scripted clock.
#include <map>

#include "engine/runtime/tmem.h"
#include "wm_fixture.h"

namespace {

using namespace wmtest;

// Fixture with two sibling windows that log the events they receive: a covers x 0 to 49 and b x 60
// to 109, so a pointer x of 10 lies in a, and 70 or 80 in b. Tests push events, drain the queue,
// then read the outcome from g_log.
class WmEvents : public WmTest {
protected:
    void SetUp() override {
        WmTest::SetUp();
        // A frame at this rate lasts 10 ms, the grain of the timings below; their bounds leave
        // room for a late frame.
        start("maxfps 100\n");
        root = make_root();
        a = child(root, 0, 0, 50, 50, recording_handler);
        b = child(root, 60, 0, 50, 50, recording_handler);
        recalc_regions(&wm);
        // Drops whatever the setup logged, so a test counts its own events alone.
        g_log.clear();
    }
    // Runs the loop for about `ms` of scripted time.
    void run_ms(uint32_t ms) {
        // The cast comes before the multiplication, so a large ms cannot overflow 32 bits. The
        // loop does not move the clock itself: it ends because g_us advances inside the two calls.
        uint64_t end = g_us + uint64_t(ms) * 1000;
        window_event ev;
        while (g_us < end) {
            wm_process_event(&ev, &wm);
            wm_frame_step(&wm);
        }
    }
    // Returns copies in log order, so the result stays valid after g_log is cleared.
    std::vector<recorded> of_type(int type) {
        std::vector<recorded> out;
        for (const auto& e : g_log)
            if (e.type == type) out.push_back(e);
        return out;
    }
    window* root = nullptr;
    window* a = nullptr;
    window* b = nullptr;
};

TEST_F(WmEvents, QueueRefusesWhenFullOrNotReady) {
    for (int i = 0; i < WM_QUEUE_SIZE; i++) ASSERT_EQ(send_event(a, EV_UPDATE_REQUEST, &wm), 0);
    EXPECT_EQ(send_event(a, EV_UPDATE_REQUEST, &wm), 1);
    EXPECT_EQ(wm.queue_count.load(), WM_QUEUE_SIZE);
    wm.ready = 0;
    // The queue is still full here, so getting -1 rather than 1 shows that readiness is checked
    // before room.
    EXPECT_EQ(push_event(EV_KEY_DOWN, 0, 0, 0, 'a', 0, &wm), -1);
    wm.ready = 1;
    // The count also shows that the two refused events left nothing in the queue.
    EXPECT_EQ(drain(), WM_QUEUE_SIZE);
}

TEST_F(WmEvents, KeysAreLowerCasedAndRepeatsFlagged) {
    set_focus_window(a, &wm);
    g_log.clear();
    // Down, down, up, down: only the second down finds its key already held, so it alone carries
    // the repeat flag.
    push_event(EV_KEY_DOWN, 0, 0, 0, 'Q', 16, &wm);
    push_event(EV_KEY_DOWN, 0, 0, 0, 'Q', 16, &wm);
    push_event(EV_KEY_UP, 0, 0, 0, 'Q', 16, &wm);
    push_event(EV_KEY_DOWN, 0, 0, 0, 'Q', 16, &wm);
    drain();
    auto downs = of_type(EV_KEY_DOWN);
    ASSERT_EQ(downs.size(), 3u);
    EXPECT_EQ(downs[0].key, uint32_t('q'));
    EXPECT_FALSE(downs[0].flags & EVF_REPEAT);
    EXPECT_TRUE(downs[1].flags & EVF_REPEAT);
    EXPECT_FALSE(downs[2].flags & EVF_REPEAT) << "a key-up in between";
}

TEST_F(WmEvents, CaptureKeepsPointerUntilUpWithoutMovingFocus) {
    // Focus starts on the other window, since a press over a would otherwise move it there.
    set_focus_window(b, &wm);
    a->flags |= WIN_CAPTURE;
    push_event(EV_POINTER_DOWN, 0, 10, 10, WM_BUTTON_LEFT, 0, &wm);
    push_event(EV_POINTER_MOVE, 0, 80, 10, WM_BUTTON_LEFT, 0, &wm);  // over b
    drain();
    push_event(EV_POINTER_UP, 0, 80, 10, WM_BUTTON_LEFT, 0, &wm);
    drain();
    EXPECT_EQ(wm.focus, b);
    EXPECT_EQ(wm.capture, nullptr);
    for (const auto& e : g_log)
        if (e.type >= EV_POINTER_DOWN && e.type <= EV_POINTER_MOVE) {
            EXPECT_EQ(e.target, a);
        }
    push_event(EV_POINTER_MOVE, 0, 80, 10, 0, 0, &wm);
    // Events are logged when drained, not when pushed, so clearing here does not lose the queued
    // move.
    g_log.clear();
    drain();
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0].target, b) << "after the up, moves follow the focus";
}

TEST_F(WmEvents, WheelGoesUnderThePointerAndDownMovesFocus) {
    set_focus_window(a, &wm);
    push_event(EV_POINTER_DOWN, 0, 70, 10, WM_WHEEL_DOWN, 0, &wm);
    drain();
    EXPECT_EQ(wm.focus, a);
    ASSERT_FALSE(of_type(EV_POINTER_DOWN).empty());
    EXPECT_EQ(of_type(EV_POINTER_DOWN)[0].target, b);
    push_event(EV_POINTER_DOWN, 0, 70, 10, WM_BUTTON_LEFT, 0, &wm);
    push_event(EV_POINTER_DOWN, 0, 500, 500, WM_BUTTON_LEFT, 0, &wm);  // over nothing: dropped
    drain();
    EXPECT_EQ(wm.focus, b);
}

TEST_F(WmEvents, DoubleClickFlagsTheSecondClickAndWhatFollows) {
    // Waits, then delivers one press and release and returns a copy of the log, in which entry 0
    // is the down and entry 1 the up.
    auto click = [&](uint32_t after_ms) {
        advance_ms(after_ms);
        push_event(EV_POINTER_DOWN, 0, 10, 10, WM_BUTTON_LEFT, 0, &wm);
        push_event(EV_POINTER_UP, 0, 10, 10, WM_BUTTON_LEFT, 0, &wm);
        g_log.clear();
        drain();
        return g_log;
    };
    auto first = click(0);
    auto second = click(100);
    auto third = click(100);
    // The third click began a new sequence, so this one could have completed a double click; only
    // the gap prevents it. The tests thus place the limit between 100 and 300 ms.
    auto slow = click(300);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_FALSE(first[0].flags & EVF_DOUBLE_CLICK);
    EXPECT_TRUE(second[0].flags & EVF_DOUBLE_CLICK);
    EXPECT_TRUE(second[1].flags & EVF_DOUBLE_CLICK) << "the up after a double click";
    EXPECT_FALSE(third[0].flags & EVF_DOUBLE_CLICK) << "a third quick click starts anew";
    EXPECT_FALSE(slow[0].flags & EVF_DOUBLE_CLICK);
}

TEST_F(WmEvents, HeldKeyRepeatsAfterDelayThenAtTheRate) {
    set_focus_window(a, &wm);
    g_log.clear();
    uint32_t t0 = ttime_ms();
    push_event(EV_KEY_DOWN, EVF_AUTO_REPEAT, 0, 0, 'x', 5, &wm);
    std::vector<uint32_t> times;
    uint64_t end = g_us + 500 * 1000;
    window_event ev;
    while (g_us < end) {
        // Only entries added by this pass are scanned, so each down is stamped with the time of
        // the step that delivered it.
        size_t n = g_log.size();
        wm_process_event(&ev, &wm);
        wm_frame_step(&wm);
        for (size_t i = n; i < g_log.size(); i++)
            if (g_log[i].type == EV_KEY_DOWN) {
                times.push_back(ttime_ms() - t0);
                if (times.size() > 1) {
                    EXPECT_TRUE(g_log[i].flags & EVF_REPEAT);
                }
            }
    }
    // The first entry is the press itself. With the bounds below, repeats come by 353, 413 and 473
    // ms at the latest, so four entries fit in the 500 ms run.
    ASSERT_GE(times.size(), 4u);
    EXPECT_GE(times[1], 333u);
    EXPECT_LT(times[1], 333u + 20);
    for (size_t i = 2; i < times.size(); i++) {
        EXPECT_GE(times[i] - times[i - 1], 40u);
        EXPECT_LE(times[i] - times[i - 1], 60u);
    }
    push_event(EV_KEY_UP, EVF_AUTO_REPEAT, 0, 0, 'x', 5, &wm);
    // Lets the key-up be processed before the log is cleared; the 300 ms that follow would hold
    // several repeats if the timer still ran.
    run_ms(20);
    g_log.clear();
    run_ms(300);
    EXPECT_TRUE(of_type(EV_KEY_DOWN).empty()) << "the key-up stops the repeat";
    EXPECT_EQ(wm.key_repeat_timer_id, -1);
}

TEST_F(WmEvents, MovesBetweenDownsAndUpsFoldToTheNewest) {
    set_focus_window(a, &wm);
    int x = 0;
    auto move = [&] { push_event(EV_POINTER_MOVE, 0, ++x, 1, 0, 0, &wm); };
    move();
    move();  // 2
    push_event(EV_POINTER_DOWN, 0, 3, 1, WM_BUTTON_LEFT, 0, &wm);
    x = 3;
    for (int i = 0; i < 5; i++) move();  // 4..8
    push_event(EV_POINTER_UP, 0, 9, 1, WM_BUTTON_LEFT, 0, &wm);
    x = 9;
    move();
    move();  // 11
    wm.frame_due = 0;
    wm_frame_step(&wm);
    g_log.clear();
    drain();
    std::vector<std::pair<int, int>> got;
    for (const auto& e : g_log) got.push_back({e.type, e.x});
    // Eleven events become five: moves 1 and 2 give 2, moves 4 to 8 give 8, and moves 10 and 11
    // give 11. The down and the up are barriers, so no move is folded across a button change.
    std::vector<std::pair<int, int>> want = {{EV_POINTER_MOVE, 2}, {EV_POINTER_DOWN, 3}, {EV_POINTER_MOVE, 8},
                                             {EV_POINTER_UP, 9},   {EV_POINTER_MOVE, 11}};
    EXPECT_EQ(got, want);
}

int g_fired = 0;
// Removes its own timer from inside the callback, which the frame step must tolerate while it is
// going through the timers.
int self_removing(void*, wm_timer* t, window_manager* wm) {
    g_fired++;
    remove_timer(t->id, wm);
    return 0;
}
int counting(void*, wm_timer*, window_manager*) {
    g_fired++;
    return 0;
}

TEST_F(WmEvents, TimersFireOnFramesAndHonourRemoval) {
    g_fired = 0;
    int once = add_timer(self_removing, nullptr, 30, &wm);
    int keep = add_timer(counting, nullptr, 100, &wm);
    EXPECT_GT(once, 0);
    EXPECT_EQ(keep, once + 1);
    run_ms(25);
    EXPECT_EQ(g_fired, 0);
    // About 45 ms have now passed: the 30 ms timer has fired and removed itself, while the 100 ms
    // one is still waiting.
    run_ms(20);
    EXPECT_EQ(g_fired, 1);
    EXPECT_EQ(wm.timer_count, 1);
    run_ms(1000);
    // By about 1045 ms a 100 ms period allows ten firings; nine are accepted because each waits
    // for a frame.
    EXPECT_GE(g_fired, 1 + 9);
    EXPECT_LE(g_fired, 1 + 10);
    remove_timer(keep, &wm);
    // Both earlier timers are gone, so every slot is free and only the add after the loop fails.
    for (int i = 0; i < WM_MAX_TIMERS; i++) EXPECT_GT(add_timer(counting, nullptr, 10, &wm), 0);
    EXPECT_EQ(add_timer(counting, nullptr, 10, &wm), -1);
}

// A handler that removes another timer (a status message hidden while a
// save runs) and then sets its own period writes its own timer, not the
// one the removal moved into its place.
int g_removed_id = 0;
int removes_then_sets_period(void*, wm_timer* t, window_manager* wm) {
    remove_timer(g_removed_id, wm);
    t->period = 777;
    return 0;
}

TEST_F(WmEvents, AHandlerKeepsItsTimerWhenItRemovesAnother) {
    // Added first so that its removal shifts the later timers down; its long period keeps it from
    // firing itself.
    g_removed_id = add_timer(counting, nullptr, 1000, &wm);
    const int own = add_timer(removes_then_sets_period, nullptr, 20, &wm);
    const int after = add_timer(counting, nullptr, 100, &wm);
    run_ms(30);
    std::map<int, uint32_t> period;
    for (int i = 0; i < wm.timer_count; i++) period[wm.timers[i].id] = wm.timers[i].period;
    // A write through the old slot would have hit the next timer, leaving own at 20 and after at
    // 777.
    EXPECT_EQ(period, (std::map<int, uint32_t>{{own, 777}, {after, 100}}));
    remove_timer(own, &wm);
    remove_timer(after, &wm);
    EXPECT_EQ(wm.timer_count, 0);
}

TEST_F(WmEvents, TimerDeadlinesSurviveTheMillisecondWrap) {
    g_fired = 0;
    // Move the scripted clock so ttime_ms is just below the 32-bit wrap.
    uint32_t now = ttime_ms();
    // Puts the clock at 0xFFFFFFF5, so a 40 ms deadline wraps to 29. A plain comparison would find
    // the current time already past it.
    advance_ms(0xFFFFFFFFu - now - 10);
    int id = add_timer(counting, nullptr, 40, &wm);
    run_ms(30);
    EXPECT_EQ(g_fired, 0) << "a deadline past the wrap is not taken as already due";
    run_ms(30);
    EXPECT_EQ(g_fired, 1);
    remove_timer(id, &wm);
}

int resize_handler(window_event* ev, window_manager* wm) {
    if (ev->type == EV_SCREEN_RESIZE) {
        ev->target->xsize = int16_t(wm->screen_xsize / 2);
        return 1;
    }
    return 0;
}

TEST_F(WmEvents, ScreenResizeToRootRecomputesRegionsEvenWhenHandled) {
    root->handler = resize_handler;
    send_event(root, EV_SCREEN_RESIZE, &wm);
    drain();
    EXPECT_EQ(root->region->extents.x2, 80);
    // b would reach x 110 by itself, so 80 can come only from the root's halved width.
    EXPECT_EQ(b->region->extents.x2, 80) << "children clipped by the new root size";
}

TEST_F(WmEvents, QuitRequestWithoutTargetReachesHookAndFallback) {
    // Static, so the hook can count without capturing anything. Its return of 0 lets the event go
    // on to the fallback window.
    static int hook_calls = 0;
    wm.app_event_hook = [](window_event* ev, window_manager*) {
        if (ev->type == EV_QUIT_REQUEST) hook_calls++;
        return 0;
    };
    wm.fallback = b;
    send_event(nullptr, EV_QUIT_REQUEST, &wm);
    drain();
    EXPECT_EQ(hook_calls, 1);
    ASSERT_EQ(of_type(EV_QUIT_REQUEST).size(), 1u);
    EXPECT_EQ(of_type(EV_QUIT_REQUEST)[0].target, b);
    wm.exit_request = 1;
    EXPECT_EQ(wm_frame_step(&wm), 1);
    wm.exit_request = 0;
}

}  // namespace

namespace {

using namespace wmtest;

int g_stops = 0, g_restarts = 0, g_suspend_events = 0;

TEST_F(WmEvents, SuspendReachesTheAppAndTheRegisteredSoundObject) {
    wm.app_event_hook = [](window_event* ev, window_manager*) {
        if (ev->type == EV_APP_SUSPEND) g_suspend_events++;
        return 0;
    };
    wm.sound_device_stop = [](tolvan_sound*) { return ++g_stops, 0; };
    wm.sound_device_restart = [](tolvan_sound*) { return ++g_restarts, 0; };
    wm_suspend(1, &wm);  // nothing registered: only the event
    static int fake_sound;
    // Only a non-null address is needed, as both replaced device functions ignore their argument.
    wm.sound_host.sound = reinterpret_cast<tolvan_sound*>(&fake_sound);
    wm_suspend(1, &wm);
    wm_suspend(0, &wm);
    EXPECT_EQ(g_suspend_events, 3);
    EXPECT_EQ(g_stops, 1);
    EXPECT_EQ(g_restarts, 1);
    EXPECT_EQ(wm.state_bits & 2, 0);
    wm.sound_host.sound = nullptr;
}

TEST_F(WmEvents, FailedAllocationIsReportedOnceByTheNextFrame) {
    // Returning false makes an allocation fail, so just this one size is refused.
    tmem_set_fail_hook([](size_t size) { return size != 12345; });
    EXPECT_EQ(tmem_new(12345, "test"), nullptr);
    tmem_set_fail_hook(nullptr);
    EXPECT_EQ(tmem_get_first_failed_size(), 12345u);
    wm.frame_due = 1;
    wm_frame_step(&wm);
    // Zero means the frame step has consumed the record, leaving nothing for a later frame to
    // report again.
    EXPECT_EQ(tmem_get_first_failed_size(), 0u);
}

}  // namespace
