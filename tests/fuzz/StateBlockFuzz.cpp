// libFuzzer target: a state block's bytes through the whole restore path of one processor
// (envelope, decoding, reading, the tree, replaceState and the binding), with the
// restore's promises checked after every input, and what the reader admits checked
// against the framework's own parser. An accepted state is then changed as the plug-in
// changes it (parameters moved, a theme picked) and its save loaded into a second
// processor. A broken promise aborts, so libFuzzer keeps the input as a crash-* file
// like any sanitizer report.
#include "FloatPrecision.h"
#include "StageProcessor.h"
#include "StateBlock.h"
#include "StateXmlReader.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <time.h>

namespace
{
using Bytes = std::string;

/** Everything that lives for the whole run. Never destroyed: the framework's shutdown at
    exit would race its own static objects, and a process ends anyway. */
struct Fixture
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    StageProcessor processor;
    Bytes defaultBlock;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::atomic<unsigned long long> inputs { 0 }, accepted { 0 };   // read by the watchdog too
};

Fixture* fixture = nullptr;

void printSummary()
{
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - fixture->start).count();
    std::fprintf (stderr, "dalvane_state_fuzzer: %llu inputs, %llu accepted, %.0f s\n",
                  fixture->inputs.load(), fixture->accepted.load(), seconds);
    std::fflush (stderr);
}

//==============================================================================
/** libFuzzer's own time limit runs in a signal handler on the thread that runs the input.
    When that thread is inside the allocator, which is most of the time for a block that
    makes the framework grow a string without end, the handler's own allocations deadlock
    and the run never ends. So a thread of ours watches the time as well, at three quarters
    of libFuzzer's -timeout so that it always comes first: it writes the input as
    timeout-<hash> where libFuzzer writes its findings, and ends the process.
    The watching loop is left out of coverage: it runs while inputs run, and its edges
    would count as theirs. */
struct Watchdog
{
    long long limitNs = 0;   // 0: no limit
    std::string artifactPrefix, exactArtifactPath;

    // The running input and its start (startNs 0 between inputs). Written by the thread
    // that runs inputs and read by the watching thread, each only while it holds the guard:
    // so an input cannot end, and libFuzzer release it, while the watching thread copies it.
    std::atomic_flag guard = ATOMIC_FLAG_INIT;
    long long startNs = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
};

Watchdog watchdog;

__attribute__ ((no_sanitize ("coverage"))) long long monotonicNs()
{
    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now);
    return (long long) now.tv_sec * 1000000000LL + now.tv_nsec;
}

// The guard is held for a few instructions at a time. The loop stays out of coverage, and
// out of line so that it does not take the coverage of its caller: how often it turns
// depends on the scheduler.
__attribute__ ((noinline, no_sanitize ("coverage"))) void lockInput()
{
    while (watchdog.guard.test_and_set (std::memory_order_acquire))
        sched_yield();
}

__attribute__ ((noinline, no_sanitize ("coverage"))) void unlockInput()
{
    watchdog.guard.clear (std::memory_order_release);
}

/** FNV-1a: a stable name for an input, and the choice of the changes made after it. */
uint64_t hashOf (const uint8_t* data, size_t size)
{
    uint64_t hash = 14695981039346656037ULL;

    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 1099511628211ULL;

    return hash;
}

void reportTimeout (const std::vector<uint8_t>& input, double seconds)
{
    char name[32];
    std::snprintf (name, sizeof (name), "timeout-%016llx", (unsigned long long) hashOf (input.data(), input.size()));
    const auto path = watchdog.exactArtifactPath.empty() ? watchdog.artifactPrefix + name
                                                         : watchdog.exactArtifactPath;

    if (auto* file = std::fopen (path.c_str(), "wb"))
    {
        std::fwrite (input.data(), 1, input.size(), file);
        std::fclose (file);
    }

    std::fprintf (stderr, "\n==dalvane_state_fuzzer== timeout: an input of %zu bytes has run for %.2f s "
                          "(the limit is three quarters of -timeout); written to %s\n",
                  input.size(), seconds, path.c_str());
    printSummary();
    std::_Exit (70);   // libFuzzer's own exit code for a timeout
}

__attribute__ ((no_sanitize ("coverage"))) void watchInputs()
{
    for (;;)
    {
        const timespec pause { 0, 20000000 };
        nanosleep (&pause, nullptr);

        lockInput();
        const auto started = watchdog.startNs;

        if (started == 0 || monotonicNs() - started < watchdog.limitNs)
        {
            unlockInput();
            continue;
        }

        std::vector<uint8_t> input (watchdog.data, watchdog.data + watchdog.size);
        unlockInput();
        reportTimeout (input, (double) (monotonicNs() - started) * 1e-9);
    }
}

/** Takes libFuzzer's -timeout (default 1200 s, 0 for none), -artifact_prefix and
    -exact_artifact_path (which -minimize_crash uses) from the command line and starts
    watching. */
void startWatchdog (int argc, char** argv)
{
    double timeoutSeconds = 1200.0;

    for (int i = 1; i < argc; ++i)
    {
        if (std::strncmp (argv[i], "-timeout=", 9) == 0)
            timeoutSeconds = std::atof (argv[i] + 9);
        else if (std::strncmp (argv[i], "-artifact_prefix=", 17) == 0)
            watchdog.artifactPrefix = argv[i] + 17;
        else if (std::strncmp (argv[i], "-exact_artifact_path=", 21) == 0)
            watchdog.exactArtifactPath = argv[i] + 21;
    }

    if (timeoutSeconds <= 0.0)
        return;

    watchdog.limitNs = (long long) (timeoutSeconds * 0.75e9);
    std::thread (watchInputs).detach();
}

[[noreturn]] void fail (const char* format, ...)
{
    std::va_list args;
    va_start (args, format);
    std::fputs ("\n==dalvane_state_fuzzer== ", stderr);
    std::vfprintf (stderr, format, args);
    std::fputs ("\n", stderr);
    va_end (args);
    std::fflush (stderr);
    std::abort();
}

/** A block as a C string literal's contents: printable ASCII as it is, other bytes as \xHH.
    A hex escape takes every hex digit after it, so where one follows, the literal is split
    there ("\xF1" "abc"), which C, C++ and Python join again. */
std::string escaped (const Bytes& block)
{
    std::string text;
    bool afterHexEscape = false;

    for (const auto c : block)
    {
        const auto byte = (unsigned char) c;
        char hex[8];

        if (byte == '\\' || byte == '"')
            text += { '\\', c };
        else if (byte >= 32 && byte < 127)
        {
            if (afterHexEscape && std::isxdigit (byte))
                text += "\" \"";

            text += c;
        }
        else
        {
            text.append (hex, (size_t) std::snprintf (hex, sizeof (hex), "\\x%02X", byte));
        }

        afterHexEscape = byte < 32 || byte >= 127;
    }

    return text;
}

Bytes save (StageProcessor& processor)
{
    juce::MemoryBlock block;
    StateBlock::save (processor.parameters, block);
    return Bytes (static_cast<const char*> (block.getData()), block.getSize());
}

bool restore (StageProcessor& processor, const void* data, size_t size)
{
    return StateBlock::restore (processor.parameters, data, (int) size);
}

void checkParameters (StageProcessor& processor, const char* when)
{
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

        if (ranged == nullptr)
            fail ("%s: a parameter that is not ranged", when);

        const auto id = ranged->getParameterID();
        const auto normalised = ranged->getValue();

        if (! std::isfinite (normalised) || normalised < 0.0f || normalised > 1.0f)
            fail ("%s: parameter %s has normalised value %g", when, id.toRawUTF8(), (double) normalised);

        const auto& range = ranged->getNormalisableRange();
        const auto raw = processor.parameters.getRawParameterValue (id)->load();

        if (! std::isfinite (raw) || raw < range.start || raw > range.end)
            fail ("%s: parameter %s has value %g outside %g..%g", when, id.toRawUTF8(),
                  (double) raw, (double) range.start, (double) range.end);
    }
}

/** The reader's own promise: a text it admits is read by the framework's parser, handed
    exactly the characters the reader decoded, as well-formed UTF-8, into the same element.
    So a block loads as the framework reads its text, and the reader admits nothing that
    the framework would read as another document. */
void checkAgainstTheFrameworksParser (const uint8_t* data, size_t size)
{
    const auto element = StateBlock::readXml (data, (int) size);

    if (element == nullptr)
        return;

    const auto text = StateBlock::textOf (data, (int) size);
    const auto decoded = StateXmlReader::decode (text.data(), text.size());

    if (! decoded.has_value())
        fail ("the reader admitted a text that it cannot decode");

    const juce::String wellFormed (juce::CharPointer_UTF32 (reinterpret_cast<const juce::CharPointer_UTF32::CharType*> (decoded->c_str())));
    const auto parsed = juce::parseXML (wellFormed);

    if (parsed == nullptr || ! parsed->isEquivalentTo (element.get(), false))
    {
        const auto format = juce::XmlElement::TextFormat().singleLine().withoutHeader();
        fail ("the framework's parser reads an admitted text otherwise:\n\"%s\"\nreader:    %s\nframework: %s",
              escaped (Bytes (text)).c_str(), element->toString (format).toRawUTF8(),
              parsed == nullptr ? "(nothing)" : parsed->toString (format).toRawUTF8());
    }
}

/** Every input starts from the same state, so that a finding repeats on its own. */
void restoreDefault (StageProcessor& processor)
{
    const auto& defaultBlock = fixture->defaultBlock;

    if (! restore (processor, defaultBlock.data(), defaultBlock.size()) || save (processor) != defaultBlock)
        fail ("the default block no longer restores to itself");
}

/** Numbers drawn from a seed (splitmix64): the same seed, the same numbers. */
class Draw
{
public:
    explicit Draw (uint64_t seed) : state (seed) {}

    /** 0 .. limit - 1. */
    uint32_t below (uint32_t limit)
    {
        state += 0x9E3779B97F4A7C15ULL;
        auto z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return (uint32_t) ((z ^ (z >> 31)) % limit);
    }

private:
    uint64_t state;
};

/** Changes the state as the plug-in itself does, drawn from a hash of the input, so that an
    input makes the same changes every time: one parameter or more moved as a host or the
    editor moves it (to an end of its range, to a value whose save is the longest text of
    the range, or to any normalised value), and maybe a theme picked as the editor picks it.
    Returns what it did, for a report. */
std::string changeAsThePluginDoes (StageProcessor& processor, uint64_t hash)
{
    Draw draw (hash);
    std::string done;
    const auto& all = processor.getParameters();
    const auto surelyMoved = (int) draw.below ((uint32_t) all.size());

    for (int i = 0; i < all.size(); ++i)
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (all[i]);
        const auto& range = parameter->getNormalisableRange();
        float normalised = 0.0f;

        switch (draw.below (i == surelyMoved ? 5 : 7))
        {
            case 0:  normalised = 0.0f; break;
            case 1:  normalised = 1.0f; break;

            case 2:
            {
                // Magnitudes from 0.00001 to 0.0001 are written with 20 decimals, after a
                // sign where the range reaches below zero.
                const auto magnitude = 0.0001f - 0.00001f * (float) draw.below (9);
                normalised = parameter->convertTo0to1 (range.start < 0.0f ? -magnitude : magnitude);
                break;
            }

            case 3:  normalised = (float) draw.below (1u << 24) / (float) (1u << 24); break;

            case 4:
            {
                // Any float from 0 to 1 alike, however small.
                const auto bits = draw.below (0x3F800001u);
                std::memcpy (&normalised, &bits, sizeof (normalised));
                break;
            }

            default: continue;
        }

        parameter->setValueNotifyingHost (normalised);

        char line[160];
        std::snprintf (line, sizeof (line), "%s moved to %.9g (raw %.9g); ", parameter->getParameterID().toRawUTF8(),
                       (double) normalised, (double) processor.parameters.getRawParameterValue (parameter->getParameterID())->load());
        done += line;
    }

    if (const auto theme = (int) draw.below (4); theme < 3)
    {
        const juce::ScopedLock lock (processor.stateLock);
        processor.parameters.state.setProperty ("theme", theme, nullptr);
        done += "theme " + std::to_string (theme) + " picked; ";
    }

    return done;
}

/** The plug-in's changes to an accepted state keep its save loadable: into a new processor,
    as a host opens a project, as the same parameter values (within float precision, which
    a restore takes for the same value) and theme, and saved again as the very same block. */
void checkChangedStateLoadsElsewhere (const uint8_t* data, size_t size)
{
    auto& processor = fixture->processor;

    const auto changes = changeAsThePluginDoes (processor, hashOf (data, size));
    checkParameters (processor, "changed");
    const auto changed = save (processor);

    // New for every input, as a host opens a project.
    const auto newProcessor = std::make_unique<StageProcessor>();
    auto& reloaded = *newProcessor;

    if (! restore (reloaded, changed.data(), changed.size()))
        fail ("after changes (%s) the save of an accepted block is refused by a new processor:\n\"%s\"",
              changes.c_str(), escaped (changed).c_str());

    checkParameters (reloaded, "a new processor loading the save after changes");

    for (auto* parameter : processor.getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (parameter)->getParameterID();
        const auto here = processor.parameters.getRawParameterValue (id)->load();
        const auto there = reloaded.parameters.getRawParameterValue (id)->load();

        // A restore leaves a parameter alone where it already holds the value within float
        // precision: the new processor starts from the defaults, and the save may hold a
        // value a float step from one, or, where two children name a parameter, from the
        // value the earlier one gave it.
        if (! equalWithinFloatPrecision (here, there))
            fail ("after changes (%s) %s is %.9g, and %.9g in a new processor loading the save:\n\"%s\"",
                  changes.c_str(), id.toRawUTF8(), (double) here, (double) there, escaped (changed).c_str());
    }

    const juce::Identifier themeProperty ("theme");
    const auto& stateHere = processor.parameters.state;
    const auto& stateThere = reloaded.parameters.state;

    if (stateHere.hasProperty (themeProperty) != stateThere.hasProperty (themeProperty)
        || stateHere[themeProperty].toString() != stateThere[themeProperty].toString())
        fail ("after changes (%s) the theme is \"%s\", and \"%s\" in a new processor loading the save:\n\"%s\"",
              changes.c_str(), stateHere[themeProperty].toString().toRawUTF8(),
              stateThere[themeProperty].toString().toRawUTF8(), escaped (changed).c_str());

    if (const auto savedThere = save (reloaded); savedThere != changed)
        fail ("after changes (%s) the save loads into a new processor that saves otherwise:\n\"%s\"\nthen\n\"%s\"",
              changes.c_str(), escaped (changed).c_str(), escaped (savedThere).c_str());
}

void runOne (const uint8_t* data, size_t size)
{
    checkAgainstTheFrameworksParser (data, size);

    auto& processor = fixture->processor;
    restoreDefault (processor);

    const auto wasAccepted = restore (processor, data, size);
    ++fixture->inputs;

    checkParameters (processor, wasAccepted ? "accepted" : "refused");
    const auto saved = save (processor);

    if (! wasAccepted)
    {
        if (saved != fixture->defaultBlock)
            fail ("a refused block changed the state; it saves as\n\"%s\"", escaped (saved).c_str());

        return;
    }

    ++fixture->accepted;

    // The size a restore measures a state by is the size of the text its save writes.
    const auto measured = StateBlock::sizeOfSave (processor.parameters.copyState());
    const auto text = StateBlock::textOf (saved.data(), (int) saved.size());
    const auto markup = (size_t) std::count (text.begin(), text.end(), '<');

    if (measured.bytes != text.size() || measured.markup != markup)
        fail ("a save of %zu bytes and %zu '<' is measured as %zu bytes and %zu '<':\n\"%s\"",
              text.size(), markup, measured.bytes, measured.markup, escaped (saved).c_str());

    // What was accepted saves into a block that loads again into the very same state.
    if (! restore (processor, saved.data(), saved.size()))
        fail ("the save of an accepted block is refused:\n\"%s\"", escaped (saved).c_str());

    checkParameters (processor, "restored from its own save");

    if (const auto savedAgain = save (processor); savedAgain != saved)
        fail ("the save of an accepted block does not save the same again:\n\"%s\"\nthen\n\"%s\"",
              escaped (saved).c_str(), escaped (savedAgain).c_str());

    checkChangedStateLoadsElsewhere (data, size);
}

constexpr size_t smallInputSize = 4096, largeInputStep = 256;

void writeLength (uint8_t* data, uint32_t length)
{
    for (int i = 0; i < 4; ++i)
        data[4 + i] = (uint8_t) (length >> (8 * i));
}
} // namespace

// libFuzzer's interface: what it offers, and what it calls here.
extern "C"
{
size_t LLVMFuzzerMutate (uint8_t* data, size_t size, size_t maxSize);
int LLVMFuzzerInitialize (int* argc, char*** argv);
size_t LLVMFuzzerCustomMutator (uint8_t* data, size_t size, size_t maxSize, unsigned int seed);
int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);
}

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    startWatchdog (*argc, *argv);
    fixture = new Fixture();
    fixture->defaultBlock = save (fixture->processor);
    std::atexit (printSummary);
    return 0;
}

/** Most mutations land in the text and would leave the length field behind, which the
    reader then cuts the text to; so seven mutations in eight also set the length to the
    text that now follows (up to a final zero byte), and the rest keep whatever it is.

    libFuzzer's own length control is off with a mutator of ours, and one large seed would
    otherwise let every input grow that large. So an input of up to 4 KiB stays within
    4 KiB (a real block is a few hundred bytes). A larger one, a seed at the reader's limits
    or one made from it, stays within a step of its size: it grows by at most 256 bytes at
    a time, up to libFuzzer's -max_len (which run_fuzzer.sh sets a little past the reader's
    limit on text), and a mutation that would cut more than that off is tried again, at
    most eight times, since inputs of every size in between would cost as much to run
    and reach no limit. */
extern "C" size_t LLVMFuzzerCustomMutator (uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    if (size <= smallInputSize)
    {
        size = LLVMFuzzerMutate (data, size, std::min (maxSize, smallInputSize));
    }
    else
    {
        const std::vector<uint8_t> original (data, data + size);
        const auto limit = std::min (maxSize, size + largeInputStep);

        for (int attempt = 0;; ++attempt)
        {
            const auto mutated = LLVMFuzzerMutate (data, size, limit);

            if (mutated + largeInputStep >= size || attempt == 8)
            {
                size = mutated;
                break;
            }

            std::copy (original.begin(), original.end(), data);
        }
    }

    if (size > 8 && seed % 8 != 0)
        writeLength (data, (uint32_t) (size - 8 - (data[size - 1] == 0 ? 1 : 0)));

    return size;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    lockInput();
    watchdog.data = data;
    watchdog.size = size;
    watchdog.startNs = monotonicNs();
    unlockInput();

    try
    {
        runOne (data, size);
    }
    catch (const std::exception& e)
    {
        fail ("an exception escaped: %s", e.what());
    }
    catch (...)
    {
        fail ("an exception escaped");
    }

    // The framework's string pool, which holds the names of attributes and properties,
    // drops the unused ones once it holds over 300 and 30 s have passed on its clock since
    // it last did: at a moment of the run, not at an input, after which the same inputs
    // meet another pool. Dropping them after every input, which restarts that clock, ties
    // it to the inputs and keeps runs alike.
    juce::StringPool::getGlobalPool().garbageCollect();

    lockInput();
    watchdog.startNs = 0;
    unlockInput();
    return 0;
}
