// A controller over the scripted driver and the fake Core Audio. The fakes
// are members before the controller, so its constructor already meets them.
#pragma once

#include <gtest/gtest.h>

#include "EndpointInfo.h"
#include "FakeAudioDriver.h"
#include "FakeCoreAudio.h"

class ScriptedControllerTest : public ::testing::Test {
protected:
    FakeDriverOs os;
    FakeAudioDriver driver{os};
    FakeCoreAudio audio;
    CEndpointInfo info;
};
