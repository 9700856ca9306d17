// libFuzzer target: a state block's bytes through the whole restore path of one processor
// (envelope, decoding, reading, the tree, replaceState and the binding), with the
// restore's promises checked after every input, and what the reader admits checked
// against the framework's own parser. A broken promise aborts, so libFuzzer
// keeps the input as a crash-* file like any sanitizer report.
#include "StageProcessor.h"
#include "StateBlock.h"
#include "StateXmlReader.h"

#include <algorithm>
#include <atomic>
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

    // Written by the thread that runs inputs: the input's start (0 between inputs), then
    // the input itself; read by the watching thread.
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

void reportTimeout (const std::vector<uint8_t>& input, double seconds)
{
    uint64_t hash = 14695981039346656037ULL;   // FNV-1a, for a stable file name

    for (const auto byte : input)
        hash = (hash ^ byte) * 1099511628211ULL;

    char name[32];
    std::snprintf (name, sizeof (name), "timeout-%016llx", (unsigned long long) hash);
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

        const auto started = __atomic_load_n (&watchdog.startNs, __ATOMIC_ACQUIRE);

        if (started == 0 || monotonicNs() - started < watchdog.limitNs)
            continue;

        // The input stays valid while the same input is still running after the copy.
        const auto* data = __atomic_load_n (&watchdog.data, __ATOMIC_RELAXED);
        const auto size = __atomic_load_n (&watchdog.size, __ATOMIC_RELAXED);
        std::vector<uint8_t> input (data, data + size);

        if (__atomic_load_n (&watchdog.startNs, __ATOMIC_ACQUIRE) == started)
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

/** A block as a C string literal's contents: printable ASCII as it is, other bytes as \xHH. */
std::string escaped (const Bytes& block)
{
    std::string text;

    for (const auto c : block)
    {
        const auto byte = (unsigned char) c;
        char hex[8];

        if (byte == '\\' || byte == '"')
            text += { '\\', c };
        else if (byte >= 32 && byte < 127)
            text += c;
        else
            text.append (hex, (size_t) std::snprintf (hex, sizeof (hex), "\\x%02X", byte));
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

void runOne (const uint8_t* data, size_t size)
{
    checkAgainstTheFrameworksParser (data, size);

    auto& processor = fixture->processor;
    const auto& defaultBlock = fixture->defaultBlock;

    // Every input starts from the same state, so that a finding repeats on its own.
    if (! restore (processor, defaultBlock.data(), defaultBlock.size()) || save (processor) != defaultBlock)
        fail ("the default block no longer restores to itself");

    const auto wasAccepted = restore (processor, data, size);
    ++fixture->inputs;

    checkParameters (processor, wasAccepted ? "accepted" : "refused");
    const auto saved = save (processor);

    if (! wasAccepted)
    {
        if (saved != defaultBlock)
            fail ("a refused block changed the state; it saves as\n\"%s\"", escaped (saved).c_str());

        return;
    }

    ++fixture->accepted;

    // What was accepted saves into a block that loads again into the very same state.
    if (! restore (processor, saved.data(), saved.size()))
        fail ("the save of an accepted block is refused:\n\"%s\"", escaped (saved).c_str());

    checkParameters (processor, "restored from its own save");

    if (const auto savedAgain = save (processor); savedAgain != saved)
        fail ("the save of an accepted block does not save the same again:\n\"%s\"\nthen\n\"%s\"",
              escaped (saved).c_str(), escaped (savedAgain).c_str());
}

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
    Mutations grow an input to 4 KiB at most (a real block is a few hundred bytes), larger
    seeds within their own size: libFuzzer's own length control is off with a mutator of
    ours, and one large seed would otherwise let every input grow that large. */
extern "C" size_t LLVMFuzzerCustomMutator (uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    size = LLVMFuzzerMutate (data, size, std::min (maxSize, std::max (size, (size_t) 4096)));

    if (size > 8 && seed % 8 != 0)
        writeLength (data, (uint32_t) (size - 8 - (data[size - 1] == 0 ? 1 : 0)));

    return size;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    __atomic_store_n (&watchdog.data, data, __ATOMIC_RELAXED);
    __atomic_store_n (&watchdog.size, size, __ATOMIC_RELAXED);
    __atomic_store_n (&watchdog.startNs, monotonicNs(), __ATOMIC_RELEASE);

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

    __atomic_store_n (&watchdog.startNs, 0LL, __ATOMIC_RELEASE);
    return 0;
}
