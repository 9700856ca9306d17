#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

namespace juce
{
// The message loop's own step (juce_linux_Messaging.cpp): dispatches one pending message,
// timers and file-descriptor callbacks included. The plug-in is built without modal loops,
// so MessageManager::runDispatchLoopUntil is not there to call.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

/** How long a test waits for progress it needs before it fails: generous, so that a
    machine busy with other work (a build beside the tests) still gets there. */
constexpr int progressTimeoutMilliseconds = 30000;

/** Runs the message loop on the calling (message) thread for about the given time. */
inline void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    do
    {
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    while (juce::Time::getMillisecondCounter() < end);
}

/** Runs the message loop until the condition holds or the time is up, asking after every
    message; returns the condition's last answer. */
template <typename Condition>
bool pumpUntil (Condition&& condition, int timeoutMilliseconds = progressTimeoutMilliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMilliseconds);

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return condition();

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }

    return true;
}

/** Runs the message loop until every message posted before this call has been handled:
    posts one more and waits for it, the queue being first in, first out. */
inline bool pumpPostedMessages (int timeoutMilliseconds = progressTimeoutMilliseconds)
{
    const auto arrived = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([arrived] { arrived->store (true); });
    return pumpUntil ([&] { return arrived->load(); }, timeoutMilliseconds);
}

/** Runs the message loop until a timer of its own at the display's frame rate (60 Hz) has
    ticked the given number of times. Timers of the same rate are called in the order they
    fall due, so every other 60 Hz timer has had at least count - 1 turns meanwhile. */
inline bool pumpFrames (int count, int timeoutMilliseconds = progressTimeoutMilliseconds)
{
    struct FrameCounter final : juce::Timer
    {
        FrameCounter() { startTimerHz (60); }
        ~FrameCounter() override { stopTimer(); }
        void timerCallback() override { ++ticks; }
        int ticks = 0;
    };

    FrameCounter frames;
    return pumpUntil ([&] { return frames.ticks >= count; }, timeoutMilliseconds);
}
