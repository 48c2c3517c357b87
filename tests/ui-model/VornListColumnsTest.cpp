// The download list as both front ends order and filter it: header clicks, the order text the database
// gets, the sort suffixes, the category tree's filters and what a cell shows.
#include "ui-model/VornListColumns.h"
#include "ui-model/VornCategoryFilter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(VornListSort, HeaderClicksChooseTheOrder) {
    using C = VornListColumns;
    struct Step {
        int clicked;
        bool changed;
        const char* order;
        const char* nameHeader;
        const char* lastTryHeader;
    };
    VornListSort sort;
    EXPECT_EQ(sort.Order(), "lasttry desc");
    EXPECT_EQ(sort.HeaderText(C::LAST_TRY), "Last try (z-a)");
    // In order: a new column sorts ascending, the same column again flips, the speed and time-left
    // columns change nothing, and going back to an earlier column starts ascending again.
    const std::vector<Step> steps = {
        {C::NAME, true, "filename", "File name (a-z)", "Last try"},
        {C::NAME, true, "filename desc", "File name (z-a)", "Last try"},
        {C::SPEED, false, "filename desc", "File name (z-a)", "Last try"},
        {C::TIME_LEFT, false, "filename desc", "File name (z-a)", "Last try"},
        {C::LAST_TRY, true, "lasttry", "File name", "Last try (a-z)"},
        {C::LAST_TRY, true, "lasttry desc", "File name", "Last try (z-a)"},
        {C::FILE_SIZE, true, "filesize", "File name", "Last try"},
        {C::STATUS, true, "status", "File name", "Last try"},
        {C::NAME, true, "filename", "File name (a-z)", "Last try"},
        {-1, false, "filename", "File name (a-z)", "Last try"},
        {C::COLUMN_COUNT, false, "filename", "File name (a-z)", "Last try"},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        EXPECT_EQ(sort.Click(step.clicked), step.changed) << "step " << i;
        EXPECT_EQ(sort.Order(), step.order) << "step " << i;
        EXPECT_EQ(sort.HeaderText(C::NAME), step.nameHeader) << "step " << i;
        EXPECT_EQ(sort.HeaderText(C::LAST_TRY), step.lastTryHeader) << "step " << i;
        // Only the sorted column carries a suffix; the columns without a key never do.
        EXPECT_EQ(sort.HeaderText(C::SPEED), "Speed") << "step " << i;
        EXPECT_EQ(sort.HeaderText(C::TIME_LEFT), "Time left") << "step " << i;
    }
}

TEST(VornCategoryFilter, ItemParametersGiveTheFilters) {
    struct Case {
        int parameter;
        bool used;
        const char* status;
        const char* category;
    };
    for (const Case& c : {Case{10, true, "all", "all"}, Case{20, true, "complete", "all"},
                          Case{21, true, "complete", "Video"}, Case{34, true, "incomplete", "Document"},
                          Case{35, true, "incomplete", "Application"}, Case{36, true, "incomplete", "Misc"},
                          Case{40, true, "queued", "all"}, Case{42, true, "queued", "Audio"},
                          Case{46, true, "queued", "Misc"}, Case{37, false, "", ""}, Case{47, false, "", ""},
                          Case{50, false, "", ""}, Case{9, false, "", ""}, Case{0, false, "", ""},
                          Case{-11, false, "", ""}, Case{17, false, "", ""}}) {
        VornCategoryFilter filter;
        filter.status = "unchanged";
        EXPECT_EQ(VornCategoryFilter::FromParameter(c.parameter, filter), c.used) << c.parameter;
        if (c.used) {
            EXPECT_EQ(filter.status, c.status) << c.parameter;
            EXPECT_EQ(filter.category, c.category) << c.parameter;
        } else {
            // A parameter that names no item leaves the filters as they were.
            EXPECT_EQ(filter.status, "unchanged") << c.parameter;
        }
    }
    EXPECT_STREQ(VornCategoryFilter::RootText(3), "Queued");
    EXPECT_STREQ(VornCategoryFilter::RootText(4), "");
    EXPECT_STREQ(VornCategoryFilter::CategoryText(-1), "");
}

TEST(VornListColumns, CellsShowTheRowsTexts) {
    VornListRow row;
    row.fileName = L"\u00e9t\u00e9.mkv";
    row.sizeText = "1.5 KB";
    row.status = "Complete";
    row.speedText = "12 KB/s";
    row.timeLeftText = "3 s";
    row.lastTryText = "Dec 14 01:02";
    using C = VornListColumns;
    EXPECT_EQ(C::CellText(row, C::NAME), L"\u00e9t\u00e9.mkv");
    EXPECT_EQ(C::CellText(row, C::FILE_SIZE), L"1.5 KB");
    EXPECT_EQ(C::CellText(row, C::STATUS), L"Complete");
    EXPECT_EQ(C::CellText(row, C::SPEED), L"12 KB/s");
    EXPECT_EQ(C::CellText(row, C::TIME_LEFT), L"3 s");
    EXPECT_EQ(C::CellText(row, C::LAST_TRY), L"Dec 14 01:02");
    EXPECT_EQ(C::CellText(row, C::COLUMN_COUNT), L"");
    EXPECT_STREQ(C::HeaderText(C::COLUMN_COUNT), "");
}
