// Long work on a manual clock: the throttle, the busy state, Cancel, the state behind a box and the status
// at the end of a command.
#include <gtest/gtest.h>

#include "desktop/FakeWorkView.h"
#include "desktop/LongWork.h"
#include "support/ManualClock.h"

namespace qm::testing {
namespace {

using Lines = std::vector<std::string>;
using std::chrono::milliseconds;

class LongWorkTest : public ::testing::Test {
protected:
    ManualClock clock;
    FakeWorkView view;
    LongWork work{view, &clock};

    // A file item as an extraction works on it: the event, its text, and the empty text once it is done.
    void Item(const std::string& name) {
        work.ItemStarted();
        work.SetStatusText("Extracting \"" + name + "\" ...");
        work.SetStatusText("");
    }
};

TEST_F(LongWorkTest, IdleTextsAndProgressAreShownAtOnce) {
    work.SetStatusText("Parsing file table");
    work.Progress(1, 4);
    work.SetStatusText("");
    EXPECT_EQ(view.Take(), (Lines{"status|Parsing file table", "progress|25", "status|", "progress|-1"}));
}

TEST_F(LongWorkTest, ShowsTheLatestStateOnceAnIntervalWithoutTheEmptyTextsBetween) {
    work.Begin();
    Item("a.BIN");
    work.Progress(10, 100);
    Item("b.BIN");
    work.Progress(20, 100);
    EXPECT_TRUE(view.Take().empty());  // within the first interval: nothing drawn, no busy state

    clock.Advance(kStatusInterval);
    Item("c.BIN");
    EXPECT_EQ(view.Take(), (Lines{"busy|1", "status|Extracting \"c.BIN\" ...", "progress|20", "pump"}));

    clock.Advance(kStatusInterval - milliseconds(1));
    Item("d.BIN");
    EXPECT_TRUE(view.Take().empty());
    clock.Advance(milliseconds(1));
    work.Progress(30, 100);  // the text came before this interval ended: shown now, with the new progress
    EXPECT_EQ(view.Take(), (Lines{"status|Extracting \"d.BIN\" ...", "progress|30", "pump"}));
    clock.Advance(kStatusInterval);
    EXPECT_FALSE(work.Cancelled());
    EXPECT_EQ(view.Take(), (Lines{"pump"}));  // nothing new to draw, but the window still takes its input

    work.End();
    EXPECT_EQ(view.Take(), (Lines{"busy|0", "progress|-1", "status|"}));
    EXPECT_FALSE(work.Running());
    EXPECT_FALSE(work.Busy());
}

TEST_F(LongWorkTest, CommandWithinOneIntervalShowsNoBusyState) {
    work.Begin();
    Item("a.BIN");
    work.Progress(100, 100);
    work.End();
    EXPECT_EQ(view.Take(), (Lines{"progress|-1", "status|"}));
}

TEST_F(LongWorkTest, NestedCommandsEndWithTheOutermost) {
    work.Begin();
    work.Begin();
    work.End();
    EXPECT_TRUE(work.Running());
    EXPECT_TRUE(view.Take().empty());
    work.End();
    EXPECT_FALSE(work.Running());
    work.End();  // one too many changes nothing
    EXPECT_EQ(view.Take(), (Lines{"progress|-1", "status|"}));
}

// Cancel from the window's events, between two items: the command sees it at its next question, and the
// end says how many files were started before it.
TEST_F(LongWorkTest, CancelBetweenItemsAndTheEndSaysWhatWasDone) {
    work.Begin();
    int items = 0;
    view.onPump = [&] {
        if (items >= 3) work.RequestCancel();  // a click on Cancel once three items began
    };
    while (!work.Cancelled() && items < 100) {
        Item("f" + std::to_string(items++) + ".BIN");
        clock.Advance(milliseconds(30));
    }
    EXPECT_EQ(items, 4);  // the pumps come at 60 and 120 ms: the fourth item had begun by the second
    EXPECT_EQ(work.ItemsStarted(), 4);
    view.Take();
    work.End();
    EXPECT_EQ(view.Take(), (Lines{"busy|0", "progress|-1", "status|Cancelled after 4 files"}));
    EXPECT_FALSE(work.CancelRequested());

    work.Begin();  // the next command starts afresh
    EXPECT_FALSE(work.Cancelled());
    work.End();
}

// The count is the items' events, whatever the texts say: a text alone (a failing file shown again, say)
// starts no item, and an item under another text still counts. Outside a command nothing is counted.
TEST_F(LongWorkTest, ItemsAreCountedByTheirEventNotTheirText) {
    work.ItemStarted();
    work.Begin();
    EXPECT_EQ(work.ItemsStarted(), 0);
    work.SetStatusText("Extracting \"a.BIN\" ...");
    work.SetStatusText("Extracting \"a.BIN\" ...");
    EXPECT_EQ(work.ItemsStarted(), 0);
    for (const char* text : {"Writing \"b.BIN\"", "", "Extracting \"c.BIN\" ..."}) {
        work.ItemStarted();
        work.SetStatusText(text);
    }
    work.Begin();  // a nested command adds to the outermost's count
    work.ItemStarted();
    work.End();
    EXPECT_EQ(work.ItemsStarted(), 4);
    work.RequestCancel();
    view.Take();
    work.End();
    EXPECT_EQ(view.Take().back(), "status|Cancelled after 4 files");
}

TEST_F(LongWorkTest, CancelledWalkSaysCancelledOnly) {
    work.Begin();
    work.SetStatusText("Parsing file table");
    work.RequestCancel();
    EXPECT_TRUE(work.Cancelled());
    work.End();
    EXPECT_EQ(view.Take().back(), "status|Cancelled");
}

TEST(CancelledTextTest, CountsAreGrouped) {
    const struct {
        std::int64_t items;
        const char* text;
    } cases[] = {
        {0, "Cancelled"},
        {1, "Cancelled after 1 file"},
        {2, "Cancelled after 2 files"},
        {999, "Cancelled after 999 files"},
        {1000, "Cancelled after 1,000 files"},
        {86763, "Cancelled after 86,763 files"},
        {1234567, "Cancelled after 1,234,567 files"},
    };
    for (const auto& c : cases) EXPECT_EQ(CancelledText(c.items), c.text) << c.items;
}

// Behind a box: the item being worked on when it failed, or, once the last item ended, the idle status (a
// "Successfully" box never stands beside an "Extracting" text). The busy look ends for the box.
TEST_F(LongWorkTest, BeforeModalShowsTheLastState) {
    work.Begin();
    clock.Advance(kStatusInterval);
    work.SetStatusText("Extracting \"bad.BIN\" ...");
    view.Take();
    work.Progress(50, 100);
    work.BeforeModal();
    EXPECT_EQ(view.Take(), (Lines{"progress|50", "busy|0"}));  // its text is up already

    Item("last.BIN");
    work.Progress(100, 100);
    work.BeforeModal();
    EXPECT_EQ(view.Take(), (Lines{"status|", "progress|100"}));

    // After the box the next interval starts afresh: a quick end shows no busy state again.
    clock.Advance(kStatusInterval - milliseconds(1));
    Item("more.BIN");
    work.End();
    EXPECT_EQ(view.Take(), (Lines{"progress|-1", "status|"}));
}

TEST_F(LongWorkTest, BeforeModalOutsideACommandDrawsNothing) {
    work.BeforeModal();
    EXPECT_TRUE(view.Take().empty());
}

}  // namespace
}  // namespace qm::testing
