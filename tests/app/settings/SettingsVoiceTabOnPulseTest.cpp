/*
 * Checks the Voice page's device picker against a running PulseAudio daemon. The list function is
 * replaced before a page is made, and each page is read only after its load signal; the picked uid
 * then goes from the item data into the settings and back into a second page's selection.
 */
#include <memory>

#include <QComboBox>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "PulseAudioInputStreamer.h"
#include "Require.h"
#include "SettingsVoiceTabFixture.h"
#include "SuitePulseDaemon.h"
#include "base/SettingsKeys.h"
#include "common/AppTestSupport.h"

namespace
{

// The Voice page's device list from a fresh streamer on the private PulseAudio daemon, started once for the suite.
class SettingsVoiceTabOnPulse : public SuitePulseDaemon<SettingsVoiceTabTest>
{
protected:
    void SetUp() override
    {
        ORVANE_REQUIRE(s_skipReason.isEmpty(), "a private PulseAudio daemon: " << qPrintable(s_skipReason));
        devices = [] {
            PulseAudioInputStreamer streamer;
            return streamer.listInputDevices();
        };
    }
};

} // namespace

TEST_F(SettingsVoiceTabOnPulse, TheTestMicrophoneIsListedAndPickingItStoresItsUid)
{
    VoiceSettingsTab& tab = makeTab();
    QSignalSpy loaded(&tab, &VoiceSettingsTab::inputDevicesLoaded);
    tab.show();
    ASSERT_TRUE(loaded.wait());
    QComboBox* picker = tab.devicePicker();
    EXPECT_EQ(picker->itemText(0), u"System Default"_s);
    const QString uid = QString::fromLatin1(testsupport::SoundServer::kTestMicrophone);
    const int index = picker->findData(uid);
    // Rules out both -1, not found, and 0, the System Default entry.
    ASSERT_GT(index, 0);
    EXPECT_EQ(QSettings().value(SettingsKeys::kSelectedInputDevice.name()), QVariant());

    // Emitted by hand because setting the index from code does not send this signal.
    emit picker->activated(index);
    EXPECT_EQ(QSettings().value(SettingsKeys::kSelectedInputDevice.name()).toString(), uid);

    // Shown selected again on the next page.
    VoiceSettingsTab& again = makeTab();
    // The second makeTab() destroyed the first page, so tab and picker must not be used from here
    // on.
    QSignalSpy reloaded(&again, &VoiceSettingsTab::inputDevicesLoaded);
    again.show();
    ASSERT_TRUE(reloaded.wait());
    EXPECT_EQ(again.devicePicker()->currentData().toString(), uid);
}
