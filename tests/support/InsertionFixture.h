#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "insertion/TextInsertion.h"
#include "insertion/TextInsertionTarget.h"
#include "runtime/Task.h"
#include "support/FakeClipboard.h"
#include "support/FakeClock.h"
#include "support/FakeFieldAccessibility.h"
#include "support/FakeFrontWindow.h"
#include "support/FakeKeyInjector.h"
#include "support/Log.h"
#include "support/ManualExecutor.h"

namespace velmora::testing {

// A desktop of fakes with one editor in front: window "/window" holding the focused text
// area "/field". Time moves only when a test runs a task to its end or advances the clock.
// Members are public so that a table's set-up lambdas can reach them.
class InsertionFixture : public ::testing::Test {
public:
    static constexpr ProcessId kEditor = 100;
    static constexpr ProcessId kOther = 200;
    static constexpr ScreenRect kWindowFrame{10, 20, 800, 600};
    static constexpr ScreenRect kFieldFrame{20, 60, 780, 500};

    InsertionFixture()
    {
        front.bringToFront(kEditor, "Mousepad");
        accessibility.setFocus(kEditor, FocusedField{window, field});
        accessibility.setField(
            window, {.shape = {.role = FieldRole::other, .otherRole = "frame", .frame = kWindowFrame}});
        showField("", 0, 0);
    }

    // The focused field shows `text` with the selection (`location`, `length`).
    void showField(std::string text, std::int64_t location, std::int64_t length, FieldRole role = FieldRole::multiLine)
    {
        accessibility.setField(field,
            {.shape = {.role = role, .frame = kFieldFrame},
                .value = std::move(text),
                .selection = TextSelection{location, length}});
    }
    void setValue(std::string text) { accessibility.field(field).value = std::move(text); }

    template <typename T> Task<T> start(Awaitable<T> work)
    {
        auto task = Task<T>::spawn(ui, std::move(work));
        ui.runUntilIdle();
        return task;
    }

    // Lets time pass in small steps until the task ends (or a minute and a half is gone).
    template <typename T> T finish(Task<T>& task)
    {
        for (int step = 0; step < 1800 && !task.isDone(); ++step) {
            clock.advance(std::chrono::milliseconds{50});
            ui.runUntilIdle();
        }
        EXPECT_TRUE(task.isDone());
        return task.resultForTesting();
    }

    template <typename T> T run(Awaitable<T> work)
    {
        auto task = start(std::move(work));
        return finish(task);
    }

    std::shared_ptr<const TextInsertionTarget> capture() { return run(insertion.capture()); }

    [[nodiscard]] std::chrono::milliseconds elapsed() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now());
    }

    ManualExecutor ui;
    FakeClock clock{0, [this] { ui.runUntilIdle(); }};
    FakeFieldAccessibility accessibility;
    FakeFrontWindow front;
    FakeKeyInjector keys;
    FakeClipboard clipboard;
    TextInsertion insertion{InsertionDesktop{accessibility, front, keys, clipboard, clock}};
    ScopedLogCapture log;
    const AccessibleElement window = FakeFieldAccessibility::element(kEditor, "/window");
    const AccessibleElement field = FakeFieldAccessibility::element(kEditor, "/field");
};

// A fresh copy of a fixture for one row of a table.
template <typename Fixture> struct Fresh final : Fixture {
    void TestBody() override { }
};

} // namespace velmora::testing
