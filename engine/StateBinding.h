#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <vector>

/** How a restored state tree binds to the parameters. When a new tree replaces the
    parameter tree's state, the parameter tree binds every "PARAM" child whose "id" names
    a parameter to that parameter, and appends a child for each parameter the tree lacks.
    This class settles three cases of that binding, all inside the parameter tree's own
    lock, while replaceState holds it:

    - a child whose "value" reads as NaN or infinity: the parameter keeps its value (a NaN
      would otherwise reach the audio path);
    - a child whose "value" lies within float precision of the value the parameter holds:
      the parameter is left alone and nobody is notified, and the child keeps its text,
      which the next save writes again;
    - a parameter without a child: it keeps its value, and its new child carries that
      value, so that the next save writes it.

    The values held are read inside replaceState, under the tree's lock, at two moments:
    for the children the new tree has, when the state is redirected to it, before the
    parameter tree binds them; for a parameter without a child, when the parameter tree
    appends its child, after it has bound the others. The tree is only written under its
    lock, so a restore from a host thread meets the tree's own timer and automation from
    other threads safely.

    JUCE 7.0.5 binds with an exact comparison, sets a parameter without a child to its
    default, and has no public hook under its lock; JUCE 8 does the first two itself, so
    with JUCE 8 this class goes.
*/
class StateBinding
{
    static_assert (JUCE_MAJOR_VERSION == 7 && JUCE_MINOR_VERSION == 0 && JUCE_BUILDNUMBER == 5,
                   "Written for JUCE 7.0.5's replaceState, which binds with an exact comparison and sets a "
                   "parameter without a child to its default: check how this version binds, and delete "
                   "StateBinding once the version settles the three cases above by itself");

public:
    /** Attaches to the parameter tree's state; the tree must outlive this object. */
    explicit StateBinding (juce::AudioProcessorValueTreeState& parameters);
    ~StateBinding();

    /** Whether a child of the state may keep a value text as written, within float
        precision of its parameter's value but not that value: true from a binding that
        kept one until the next binding. Read on the thread that restores. */
    bool keepsTextsAsWritten() const noexcept { return textsKept; }

private:
    /** Listens to the state before the parameter tree does: a replaced tree is settled
        before it binds, and every child it appends gets the value its parameter holds. */
    struct BeforeBinding final : juce::ValueTree::Listener
    {
        explicit BeforeBinding (StateBinding& b) : binding (b) {}
        void valueTreeRedirected (juce::ValueTree&) override;
        void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
        StateBinding& binding;
    };

    /** Listens to the state after the parameter tree does: the texts of values that were
        left alone go back into their children once the tree has bound them. */
    struct AfterBinding final : juce::ValueTree::Listener
    {
        explicit AfterBinding (StateBinding& b) : binding (b) {}
        void valueTreeRedirected (juce::ValueTree&) override;
        StateBinding& binding;
    };

    struct HeldText
    {
        juce::ValueTree child;
        juce::var text;
        double valueHeld;
    };

    /** A parameter the tree binds, and the value it holds as the tree sees it. */
    struct Bound
    {
        juce::RangedAudioParameter* parameter;
        std::atomic<float>* value;
    };

    void settleNewState();
    void putTextsBack();
    void giveHeldValue (juce::ValueTree& child);

    /** The parameter a child's "id" names, or nullptr. */
    const Bound* boundFor (const juce::ValueTree& child) const;

    juce::AudioProcessorValueTreeState& parameters;
    juce::ValueTree::Listener& treeListener;
    BeforeBinding before { *this };
    AfterBinding after { *this };

    std::vector<Bound> bound;   // every parameter, in the processor's order; made once

    // Written and read only inside replaceState, on the thread that holds the tree's lock.
    std::vector<HeldText> textsToPutBack;
    std::vector<float> valuesHeld;      // by parameter, as the binding goes through the children
    std::vector<char> valueHeldSet;     // whether valuesHeld has its parameter's value yet
    bool textsKept = false;

    JUCE_DECLARE_NON_COPYABLE (StateBinding)
};
