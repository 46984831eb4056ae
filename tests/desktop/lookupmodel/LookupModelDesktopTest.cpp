// The model's lookup under the pointer with the desktop's own reader: the pointer over a
// word in mousepad, the word and its sentence read through AT-SPI, the stand-in asked and
// the panel (the fake window) placed beside the pointer.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "app/model/AppModel.h"
#include "reading/LookupPanelPlacement.h"
#include "reading/MouseWordReader.h"
#include "runtime/BackgroundExecutor.h"
#include "runtime/Clock.h"
#include "support/ChildProcess.h"
#include "support/MainLoop.h"
#include "support/ModelHarness.h"
#include "support/ShownText.h"
#include "support/StandinProcess.h"
#include "system/AtSpiPointerAccessibility.h"
#include "system/AtSpiThread.h"
#include "system/GlibPtr.h"
#include "system/TesseractTextRecognizer.h"
#include "system/X11Connection.h"
#include "system/X11WindowCapture.h"
#include "system/X11WindowList.h"

// Last: Xlib defines None, Bool, Status and True as macros.
#include <X11/Xlib.h>
#include <atspi/atspi.h>

namespace velmora {
namespace {

using testing::ChildProcess;
using testing::pumpUntil;

using namespace std::chrono_literals;

constexpr const char* kSentence = "We sat on the river bank until the sun went down.";

class LookupModelDesk : public ::testing::Test {
protected:
    // The harness first: its UI executor outlives everything that posts to it.
    testing::ModelHarness h;
    X11Connection x;
    X11WindowList windows;
    AtSpiPointerAccessibility atspi{AtSpiThread::shared()};
    BackgroundExecutor background{2};
    BootClock bootClock{background.executor()};
    X11WindowCapture capture{background.executor(), bootClock};
    TesseractTextRecognizer recognizer;
    StandinProcess standin;
};

TEST_F(LookupModelDesk, AWordInMousepadIsReadQueriedAndThePanelPlacedBesideThePointer)
{
    ASSERT_TRUE(AtSpiThread::shared().connected());
    const std::string file = std::string{std::getenv("HOME")} + "/river.txt";
    std::ofstream{file} << "A first line.\n" << kSentence << "\n";
    ChildProcess mousepad{{"mousepad", file}};
    ASSERT_GT(mousepad.pid(), 0);
    std::optional<RectF> bank;
    ASSERT_TRUE(pumpUntil([&] { return (bank = testing::shownRange(mousepad.pid(), "bank")).has_value(); }, 40s));

    h.reader = std::make_shared<MouseWordReader>(
        MouseWordReaderServices{windows, atspi, capture, recognizer, h.ui.executor(), background.executor()});
    h.permissions = testing::noPermissions();
    h.resources = VELMORA_RESOURCES;
    const auto model = h.make();
    const auto client = std::make_shared<ConsumerServiceClient>(
        boost::urls::url{standin.endpoint()}, standin.signIn("lookup-desk-device"), h.background().executor());
    testing::ModelHarness::signIn(*model, client, "acct-1");
    model->lookup().attach(client);

    const int rootX = static_cast<int>(bank->minX() + bank->width() / 2);
    const int rootY = static_cast<int>(bank->midY());
    XWarpPointer(x.display(), 0, x.root(), 0, 0, 0, 0, rootX, rootY);
    XSync(x.display(), False);
    ASSERT_TRUE(pumpUntil([&] {
        const auto target = h.reader->current();
        return target && target->pid == mousepad.pid();
    }));
    // The panel's window reads the same pointer.
    const auto monitor = windows.monitors().front().frame;
    const Point pointer{double(rootX), double(rootY)};
    h.lookupOverlay->pointer = pointer;
    h.lookupOverlay->workArea = Rect{0, 0, monitor.width(), monitor.height()};

    model->mouseLookup().lookupAtMouse();
    EXPECT_TRUE(model->mouseLookup().pick()->reading);
    ASSERT_TRUE(h.ui.runUntil([&] { return !model->mouseLookup().pick()->reading; }, 60s));
    EXPECT_EQ(model->mouseLookup().pick()->word, "bank");
    EXPECT_EQ(model->mouseLookup().pick()->context, kSentence);
    EXPECT_EQ(model->mouseLookup().pick()->index, 20);
    EXPECT_EQ(pickNoticeText(model->mouseLookup().pick()), std::string{MouseWordReader::accessibilitySource});

    ASSERT_TRUE(h.ui.runUntil([&] { return model->lookup().result() && !model->lookup().busy(); }, 30s));
    EXPECT_NE(model->lookup().result()->meaning.find("河岸"), std::string::npos);

    // Beside the pointer: 18 to its right, the top 20 clear below the pointer's pixel.
    ASSERT_TRUE(h.lookupOverlay->visible);
    const auto frame = h.lookupOverlay->currentFrame;
    EXPECT_EQ(frame.x, pointer.x + 18);
    EXPECT_EQ(frame.y, pointer.y + 1 + 20);
    EXPECT_EQ(frame.width, LookupPanelPlacement::width);
}

} // namespace
} // namespace velmora
