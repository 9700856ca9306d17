#include "StateBinding.h"

#include "FloatPrecision.h"

#include <cmath>
#include <type_traits>

namespace
{
const juce::Identifier idProperty ("id");
const juce::Identifier valueProperty ("value");

/** The value a parameter settles on when the tree binds it to `requested`. */
float settledValue (const juce::RangedAudioParameter& parameter, float requested)
{
    return parameter.convertFrom0to1 (parameter.convertTo0to1 (requested));
}
} // namespace

// The parameter tree listens to its state through a private base, which only a cast can name.
static_assert (std::is_base_of_v<juce::ValueTree::Listener, juce::AudioProcessorValueTreeState>,
               "the parameter tree no longer listens to its state as a ValueTree::Listener: the cast below "
               "would name something else");
static_assert (JUCE_MAJOR_VERSION == 7 && JUCE_MINOR_VERSION == 0 && JUCE_BUILDNUMBER == 5,
               "Written for JUCE 7.0.5, where AudioProcessorValueTreeState is a private ValueTree::Listener "
               "and adds itself to its state: check both in this version before keeping the cast below");

StateBinding::StateBinding (juce::AudioProcessorValueTreeState& parametersToBind)
    : parameters (parametersToBind),
      treeListener (*(juce::ValueTree::Listener*) &parametersToBind)
{
    // JUCE 7.0.5's listener lists call the listener added last first: re-adding the
    // parameter tree's own listener between ours puts one before it and one after it.
    static_assert (JUCE_MAJOR_VERSION == 7 && JUCE_MINOR_VERSION == 0 && JUCE_BUILDNUMBER == 5,
                   "Written for JUCE 7.0.5, whose ValueTree calls the listener added last first: check the "
                   "order in this version and add the listeners so that the tree's own is called between "
                   "'before' and 'after'");
    for (auto* parameter : parameters.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            bound.push_back ({ ranged, parameters.getRawParameterValue (ranged->paramID) });

    valuesHeld.resize (bound.size());
    valueHeldSet.resize (bound.size());
    textsToPutBack.reserve (bound.size());

    auto& state = parameters.state;
    state.removeListener (&treeListener);
    state.addListener (&after);
    state.addListener (&treeListener);
    state.addListener (&before);

    // JUCE 7.0.5's parameter tree takes a parameter's first change for a change even when
    // its value stays (a restored value clamped or snapped to the one held), and then writes
    // that value over the text the restore kept: in a new instance, not in one whose
    // parameters have moved, so a project would save differently depending on which instance
    // restored it. Each parameter tells its listeners its value once here, and the tree
    // takes the values in, which writes nothing new.
    static_assert (JUCE_MAJOR_VERSION == 7 && JUCE_MINOR_VERSION == 0 && JUCE_BUILDNUMBER == 5,
                   "Written for JUCE 7.0.5, whose AudioProcessorValueTreeState::ParameterAdapter calls its "
                   "listeners and marks the value for writing on its first change whatever the value: check "
                   "parameterValueChanged in this version, and drop this where it compares the value first");

    for (auto& b : bound)
        b.parameter->sendValueChangedMessageToListeners (b.parameter->getValue());

    parameters.copyState();
}

StateBinding::~StateBinding()
{
    parameters.state.removeListener (&before);
    parameters.state.removeListener (&after);
}

//==============================================================================
void StateBinding::BeforeBinding::valueTreeRedirected (juce::ValueTree& tree)
{
    if (tree == binding.parameters.state)
        binding.settleNewState();
}

void StateBinding::BeforeBinding::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (parent == binding.parameters.state)
        binding.giveHeldValue (child);
}

void StateBinding::AfterBinding::valueTreeRedirected (juce::ValueTree& tree)
{
    if (tree == binding.parameters.state)
        binding.putTextsBack();
}

//==============================================================================
const StateBinding::Bound* StateBinding::boundFor (const juce::ValueTree& child) const
{
    // The same test as the parameter tree's own: the id's text is the parameter's id.
    const auto id = child.getProperty (idProperty).toString();

    for (auto& b : bound)
        if (b.parameter->paramID == id)
            return &b;

    return nullptr;
}

void StateBinding::settleNewState()
{
    textsToPutBack.clear();
    std::fill (valueHeldSet.begin(), valueHeldSet.end(), 0);

    // The tree binds the children in order, so a parameter named twice ends on the later
    // child; valuesHeld follows each parameter's value through that sequence.
    for (auto child : parameters.state)
    {
        const auto* b = boundFor (child);

        if (b == nullptr)
            continue;

        const auto index = (size_t) (b - bound.data());
        auto& current = valuesHeld[index];

        if (! valueHeldSet[index])
        {
            valueHeldSet[index] = 1;
            current = b->value->load();
        }

        const auto* value = child.getPropertyPointer (valueProperty);
        const auto number = value != nullptr ? (double) *value : 0.0;

        // The child then holds exactly the value held, which the tree finds unchanged.
        const auto holdCurrent = [&] { child.setPropertyExcludingListener (&treeListener, valueProperty, (double) current, nullptr); };

        if (value != nullptr && ! std::isfinite (number))
        {
            holdCurrent();
            continue;
        }

        const auto requested = value != nullptr ? (float) number
                                                : b->parameter->convertFrom0to1 (b->parameter->getDefaultValue());

        if (requested == current)
            continue;

        if (equalWithinFloatPrecision (requested, current))
        {
            if (value != nullptr)
                textsToPutBack.push_back ({ child, *value, (double) current });

            holdCurrent();
            continue;
        }

        current = settledValue (*b->parameter, requested);
    }
}

void StateBinding::giveHeldValue (juce::ValueTree& child)
{
    if (child.hasProperty (valueProperty))
        return;

    if (const auto* b = boundFor (child))
        child.setPropertyExcludingListener (&treeListener, valueProperty, (double) b->value->load(), nullptr);
}

void StateBinding::putTextsBack()
{
    // A parameter that moved on while the tree bound (automation from another thread) has
    // had its new value written into the child by then; that value stays.
    textsKept = false;

    for (auto& h : textsToPutBack)
    {
        if (const auto* value = h.child.getPropertyPointer (valueProperty); value != nullptr && (double) *value == h.valueHeld)
        {
            h.child.setPropertyExcludingListener (&treeListener, valueProperty, h.text, nullptr);
            textsKept = true;
        }
    }

    textsToPutBack.clear();
}
