#include "StageProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>

// StageProcessor::processBlock for one stereo instance at 48 kHz. Each run reports
//   perFrame   the time per stereo sample frame (both channels), e.g. "12.3ns";
//   xRealtime  seconds of audio processed per second on one core, that is the multiple
//              of real time (printed as a rate, e.g. "1.5k/s" for 1500 times).
// "AtRest" holds the parameters still once the ramps have settled; "Automated" gives
// all four parameters new values before every block, so every ramp keeps restarting
// and the filter coefficients change at every sub-block.

namespace
{
constexpr double sampleRate = 48000.0;

/** A fixed stereo noise block, copied into the processed buffer before each block. */
juce::AudioBuffer<float> makeNoise (int numSamples)
{
    juce::AudioBuffer<float> noise (2, numSamples);
    juce::Random random (1234);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < numSamples; ++i)
            noise.setSample (ch, i, random.nextFloat() * 0.5f - 0.25f);

    return noise;
}

void runProcessBlock (benchmark::State& state, bool automated)
{
    const int blockSize = (int) state.range (0);

    StageProcessor processor;
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    const auto noise = makeNoise (blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    // Let every ramp of the preparation settle before timing (0.1 s).
    for (int done = 0; done < (int) sampleRate / 10; done += blockSize)
    {
        buffer.makeCopyOf (noise, true);
        processor.processBlock (buffer, midi);
    }

    std::int64_t blockNumber = 0;

    for (auto _ : state)
    {
        if (automated)
        {
            // Slow sweeps, different for each parameter, and the band stepping through
            // all five: every target differs from the last one.
            const auto phase = (float) blockNumber * 0.01f;
            processor.panValue->store (80.0f * std::sin (phase));
            processor.depthValue->store (50.0f + 45.0f * std::sin (phase * 1.3f));
            processor.widthValue->store (50.0f + 50.0f * std::cos (phase * 0.7f));
            processor.heightValue->store ((float) (blockNumber % 5));
        }

        buffer.makeCopyOf (noise, true);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
        ++blockNumber;
    }

    const auto frames = (double) state.iterations() * blockSize;
    state.counters["perFrame"] = benchmark::Counter (frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["xRealtime"] = benchmark::Counter (frames / sampleRate, benchmark::Counter::kIsRate);
}

void BM_ProcessBlockAtRest (benchmark::State& state)     { runProcessBlock (state, false); }
void BM_ProcessBlockAutomated (benchmark::State& state)  { runProcessBlock (state, true); }

/** One loud block, then silence while the filters ring out (7 blocks, 75 ms at 512):
    with denormals flushed and the filter state snapped to zero, the silent blocks cost
    what loud ones do, so perFrame stays at the figure at rest. */
void BM_ProcessBlockSilenceAfterLoud (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);

    StageProcessor processor;
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    const auto noise = makeNoise (blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        buffer.makeCopyOf (noise, true);
        buffer.applyGain (8.0f);
        processor.processBlock (buffer, midi);

        for (int block = 0; block < 7; ++block)
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
        }

        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    const auto frames = (double) state.iterations() * blockSize * 8;
    state.counters["perFrame"] = benchmark::Counter (frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["xRealtime"] = benchmark::Counter (frames / sampleRate, benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (BM_ProcessBlockAtRest)->Arg (64)->Arg (512)->Arg (4096);
BENCHMARK (BM_ProcessBlockAutomated)->Arg (64)->Arg (512)->Arg (4096);
BENCHMARK (BM_ProcessBlockSilenceAfterLoud)->Arg (512);
