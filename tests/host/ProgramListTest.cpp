// What VST3 itself sees of the program list: the edit controller's IUnitInfo, reached
// through the plug-in's own factory the way a native VST3 host (and VST3's own
// validator) reaches it. JUCE's hosting layer only surfaces programs behind a
// program-change parameter, so it cannot show this list by itself.
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <dlfcn.h>

namespace
{
using namespace Steinberg;

juce::String toJuce (const Vst::String128 text)
{
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}

IPluginFactory* pluginFactory()
{
    const auto library = juce::File (host::pluginPath()).getChildFile ("Contents/x86_64-linux/Dalvane.so");
    auto* handle = dlopen (library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);

    if (handle == nullptr)
        return nullptr;

    using GetFactory = IPluginFactory* (*)();
    auto getFactory = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory"));
    return getFactory != nullptr ? getFactory() : nullptr;
}

struct VisitComponent final : juce::ExtensionsVisitor
{
    void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
    Vst::IComponent* component = nullptr;
};
} // namespace

TEST (HostPrograms, TheOneProgramOfTheVst3ProgramListHasAName)
{
    juce::String error;
    auto plugin = host::createPlugin (44100.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;

    VisitComponent visitor;
    plugin->getExtensions (visitor);
    ASSERT_NE (visitor.component, nullptr);

    auto* factory = pluginFactory();
    ASSERT_NE (factory, nullptr);

    TUID controllerId {};
    ASSERT_EQ (visitor.component->getControllerClassId (controllerId), kResultOk);

    Vst::IEditController* controller = nullptr;
    ASSERT_EQ (factory->createInstance (controllerId, Vst::IEditController::iid, reinterpret_cast<void**> (&controller)), kResultOk);
    ASSERT_NE (controller, nullptr);
    ASSERT_EQ (controller->initialize (nullptr), kResultOk);

    // Connect the controller to the component, as a host does, so it knows the processor.
    Vst::IConnectionPoint* controllerPoint = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    ASSERT_EQ (controller->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&controllerPoint)), kResultOk);
    ASSERT_EQ (visitor.component->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&componentPoint)), kResultOk);
    controllerPoint->connect (componentPoint);

    Vst::IUnitInfo* units = nullptr;
    ASSERT_EQ (controller->queryInterface (Vst::IUnitInfo::iid, reinterpret_cast<void**> (&units)), kResultOk);

    ASSERT_EQ (units->getProgramListCount(), 1);

    Vst::ProgramListInfo list {};
    ASSERT_EQ (units->getProgramListInfo (0, list), kResultOk);
    EXPECT_EQ (list.programCount, 1);

    Vst::String128 name {};
    ASSERT_EQ (units->getProgramName (list.id, 0, name), kResultOk);
    EXPECT_EQ (toJuce (name), "Default");

    units->release();
    controllerPoint->disconnect (componentPoint);
    controllerPoint->release();
    componentPoint->release();
    controller->terminate();
    controller->release();
}
