// The download list: the category tree's filters, the header's sort suffixes and order, the size column.
#include "tests/ui/support/UiTest.h"

#include "base/VornKnownFolders.h"
#include "engine/VornEngineTypes.h"
#include "session/VornDownloadQueue.h"
#include "storage/VornDatabase.h"
#include "storage/VornDownloadRecord.h"
#include "storage/VornSettings.h"
#include "ui/main/VornCategoryTree.h"
#include "ui/main/VornDownloadListModel.h"
#include "ui/main/VornDownloadListProxy.h"
#include "ui/main/VornDownloadTable.h"
#include "ui/main/VornMainWindow.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QImage>
#include <QTableView>
#include <QTest>

TEST(VornCategoryTree, ItemParametersGiveTheFilters) {
    struct Case {
        int parameter;
        bool used;
        const char* status;
        const char* category;
    };
    for (const Case& c :
         {Case{10, true, "all", "all"}, Case{20, true, "complete", "all"},
          Case{21, true, "complete", "Video"}, Case{34, true, "incomplete", "Document"},
          Case{36, true, "incomplete", "Misc"}, Case{37, false, "", ""}, Case{40, true, "queued", "all"},
          Case{42, true, "queued", "Audio"}, Case{47, false, "", ""}, Case{50, false, "", ""},
          Case{9, false, "", ""}, Case{17, false, "", ""}}) {
        QString status;
        QString category;
        EXPECT_EQ(VornCategoryTree::FiltersOf(c.parameter, status, category), c.used) << c.parameter;
        if (c.used) {
            EXPECT_EQ(status.toStdString(), c.status) << c.parameter;
            EXPECT_EQ(category.toStdString(), c.category) << c.parameter;
        }
    }
}

TEST(VornDownloadListModel, SizeColumnText) {
    EXPECT_EQ(VornDownloadListModel::SizeText(0), " ");
    EXPECT_EQ(VornDownloadListModel::SizeText(UNKNOWN_FILE_SIZE), " ");
    EXPECT_EQ(VornDownloadListModel::SizeText(-120), "120 Segments");
    EXPECT_EQ(VornDownloadListModel::SizeText(1500), "1.5 KB");
}

namespace {

VornDownloadListModel::Row makeRow(int32_t id, const wchar_t* name, int64_t size, const char* category,
                                   const char* status, int64_t lastTry) {
    VornDownloadListModel::Row row;
    row.list.id = id;
    row.list.fileName = name;
    row.list.category = category;
    row.list.status = status;
    row.list.sizeText = VornDownloadListModel::SizeText(size);
    row.list.fileSize = size;
    row.list.lastTry = lastTry;
    return row;
}

std::vector<int> shownIds(const QAbstractItemModel& model) {
    std::vector<int> ids;
    for (int row = 0; row < model.rowCount(); ++row) {
        ids.push_back(model.index(row, 0).data(VornDownloadListModel::ID_ROLE).toInt());
    }
    return ids;
}

} // namespace

TEST(VornDownloadListProxy, FiltersByStatusAndCategoryAndSortsByTheKeys) {
    VornDownloadListModel model;
    model.SetRows({makeRow(1, L"b.mp4", 9000, "Video", "Complete", 30),
                   makeRow(2, L"A.zip", 200, "Compressed", "Paused (40% )", 10),
                   makeRow(3, L"c.mkv", 1500, "Video", "", 20),
                   makeRow(4, L"d.mkv", 100, "Video", "Queued (1)", 5)});
    VornDownloadListProxy proxy;
    proxy.setSourceModel(&model);
    proxy.sort(VornDownloadListModel::NAME, Qt::AscendingOrder);
    EXPECT_EQ(shownIds(proxy), (std::vector<int>{2, 1, 3, 4}));
    // Sizes compare as numbers, not as their texts.
    proxy.sort(VornDownloadListModel::FILE_SIZE, Qt::DescendingOrder);
    EXPECT_EQ(shownIds(proxy), (std::vector<int>{1, 3, 2, 4}));
    proxy.sort(VornDownloadListModel::LAST_TRY, Qt::DescendingOrder);
    EXPECT_EQ(shownIds(proxy), (std::vector<int>{1, 3, 2, 4}));

    proxy.SetFilters(QStringLiteral("complete"), QStringLiteral("all"));
    EXPECT_EQ(shownIds(proxy), (std::vector<int>{1}));
    proxy.SetFilters(QStringLiteral("incomplete"), QStringLiteral("Video"));
    EXPECT_EQ(shownIds(proxy), (std::vector<int>{3, 4}));
    proxy.SetFilters(QStringLiteral("queued"), QStringLiteral("all"));
    EXPECT_EQ(shownIds(proxy), (std::vector<int>{4}));
    proxy.SetFilters(QStringLiteral("all"), QStringLiteral("Video"));
    EXPECT_EQ(shownIds(proxy), (std::vector<int>{1, 3, 4}));
    // A row that changes is shown with its new text.
    model.SetStatus(3, "47%", "1.0 MB/sec", "3 s");
    EXPECT_EQ(proxy.index(1, VornDownloadListModel::STATUS).data().toString(), QStringLiteral("47%"));
}

TEST(VornMainWindow, HeaderClicksSortWithSuffixesAndSkipSpeedAndTimeLeft) {
    VornMainWindow window(VornMainWindow::Options{0, false});
    window.Create(false);
    QAbstractItemModel* shown = window.Table()->model();
    auto header = [&](int column) {
        return shown->headerData(column, Qt::Horizontal).toString().toStdString();
    };
    EXPECT_EQ(header(VornDownloadListModel::LAST_TRY), "Last try (z-a)");
    EXPECT_EQ(header(VornDownloadListModel::NAME), "File name");

    window.SortByColumn(VornDownloadListModel::NAME);
    EXPECT_EQ(header(VornDownloadListModel::NAME), "File name (a-z)");
    EXPECT_EQ(header(VornDownloadListModel::LAST_TRY), "Last try");
    window.SortByColumn(VornDownloadListModel::NAME);
    EXPECT_EQ(header(VornDownloadListModel::NAME), "File name (z-a)");
    window.SortByColumn(VornDownloadListModel::SPEED);
    window.SortByColumn(VornDownloadListModel::TIME_LEFT);
    EXPECT_EQ(header(VornDownloadListModel::NAME), "File name (z-a)");
    EXPECT_EQ(header(VornDownloadListModel::SPEED), "Speed");

    // Completed, then its video child.
    window.Tree()->setCurrentIndex(window.Tree()->IndexOf(20));
    window.Tree()->setCurrentIndex(window.Tree()->IndexOf(21));
    EXPECT_EQ(window.Proxy()->StatusFilter(), QStringLiteral("complete"));
    EXPECT_EQ(window.Proxy()->CategoryFilter(), QStringLiteral("Video"));
}

namespace {

void forgetLayout() {
    for (const char* name : {VornMainWindow::GEOMETRY_SETTING, VornMainWindow::COLUMN_WIDTHS_SETTING,
                             VornMainWindow::SORT_SETTING, VornMainWindow::EXPANDED_SETTING}) {
        VornSettings::WriteText(name, "");
    }
}

std::vector<int> columnWidths(VornMainWindow& window) {
    std::vector<int> widths;
    for (int column = 1; column < VornDownloadListModel::COLUMN_COUNT; ++column) {
        widths.push_back(window.Table()->horizontalHeader()->sectionSize(column));
    }
    return widths;
}

} // namespace

// Size and place, column widths, the sort order and the open roots of the tree come back in the next run;
// a damaged or foreign stored value leaves that part as a first run has it.
TEST(VornMainWindow, RemembersItsLayoutBetweenRuns) {
    forgetLayout();
    std::vector<int> defaultWidths;
    {
        VornMainWindow window(VornMainWindow::Options{0, false});
        window.Create(false);
        defaultWidths = columnWidths(window);
        window.setGeometry(40, 50, 700, 420);
        window.Table()->horizontalHeader()->resizeSection(VornDownloadListModel::FILE_SIZE, 140);
        window.Table()->horizontalHeader()->resizeSection(VornDownloadListModel::LAST_TRY, 77);
        window.SortByColumn(VornDownloadListModel::FILE_SIZE);
        window.Tree()->collapse(window.Tree()->IndexOf(10));
        window.Tree()->expand(window.Tree()->IndexOf(30));
        window.close();
    }
    {
        VornMainWindow window(VornMainWindow::Options{0, false});
        window.Create(false);
        EXPECT_EQ(window.geometry(), QRect(40, 50, 700, 420));
        const std::vector<int> widths = columnWidths(window);
        EXPECT_EQ(widths[VornDownloadListModel::FILE_SIZE - 1], 140);
        EXPECT_EQ(widths[VornDownloadListModel::LAST_TRY - 1], 77);
        EXPECT_EQ(
            window.Table()->model()->headerData(VornDownloadListModel::FILE_SIZE, Qt::Horizontal).toString(),
            QStringLiteral("Size (a-z)"));
        EXPECT_FALSE(window.Tree()->isExpanded(window.Tree()->IndexOf(10)));
        EXPECT_TRUE(window.Tree()->isExpanded(window.Tree()->IndexOf(30)));
    }
    struct Case {
        const char* name;
        const char* value;
    };
    for (const Case& c :
         {Case{VornMainWindow::COLUMN_WIDTHS_SETTING, "84,abc,90,100,112"},
          Case{VornMainWindow::COLUMN_WIDTHS_SETTING, "1,2"},
          Case{VornMainWindow::COLUMN_WIDTHS_SETTING, "99999999999,1,1,1,1"},
          Case{VornMainWindow::SORT_SETTING, "99,1"}, Case{VornMainWindow::SORT_SETTING, "3,1"},
          Case{VornMainWindow::SORT_SETTING, "1,7"}, Case{VornMainWindow::SORT_SETTING, "-1,0"},
          Case{VornMainWindow::GEOMETRY_SETTING, "not base64 at all"},
          Case{VornMainWindow::EXPANDED_SETTING, "10,x"}}) {
        forgetLayout();
        VornSettings::WriteText(c.name, c.value);
        VornMainWindow window(VornMainWindow::Options{0, false});
        window.Create(false);
        EXPECT_EQ(columnWidths(window), defaultWidths) << c.name << "=" << c.value;
        EXPECT_EQ(
            window.Table()->model()->headerData(VornDownloadListModel::LAST_TRY, Qt::Horizontal).toString(),
            QStringLiteral("Last try (z-a)"))
            << c.name << "=" << c.value;
        EXPECT_EQ(window.size(), QSize(910, 516)) << c.name << "=" << c.value;
        EXPECT_TRUE(window.Tree()->isExpanded(window.Tree()->IndexOf(10))) << c.name << "=" << c.value;
    }
    forgetLayout();
}

// A category without downloads says how to add one instead of showing a blank list; the text goes as soon
// as the list has a row, and comes back for a category that has none.
TEST(VornMainWindow, AnEmptyListSaysHowToAddADownload) {
    VornMainWindow window(VornMainWindow::Options{0, false});
    window.Create(false);
    window.resize(900, 500);
    window.show();
    VornDownloadTable* table = window.Table();
    // Pixels of the text: anything but the list's background in the middle of the list.
    auto inkInTheMiddle = [&] {
        QCoreApplication::processEvents();
        const QImage image = table->viewport()->grab().toImage();
        const QRgb background = image.pixel(2, image.height() - 3);
        int ink = 0;
        for (int y = image.height() / 3; y < image.height() * 2 / 3; ++y) {
            for (int x = 0; x < image.width(); ++x) {
                ink += image.pixel(x, y) != background ? 1 : 0;
            }
        }
        return ink;
    };
    EXPECT_TRUE(table->ShowsPlaceholder());
    EXPECT_GT(inkInTheMiddle(), 50);
    SaveScreenshot(&window, "main-window-empty-list");

    VornDownloadRecord record(VornSettings::NextDownloadId(), "http://127.0.0.1:9/files/report.pdf", "", 8, 0,
                              "normal");
    ASSERT_TRUE(window.Database().AddDownload(record));
    window.Reload();
    EXPECT_FALSE(table->ShowsPlaceholder());
    EXPECT_EQ(inkInTheMiddle(), 0);

    // Completed holds nothing yet.
    window.Tree()->setCurrentIndex(window.Tree()->IndexOf(20));
    EXPECT_TRUE(table->ShowsPlaceholder());
    EXPECT_GT(inkInTheMiddle(), 50);
}

// A long list reads its rows a page at a time as the view reaches them: the first page at once, the next
// through fetchMore (which the table's proxy passes on), a page whose downloads were all deleted meanwhile
// is passed over, and a row not read yet takes no update (it is read later as stored).
TEST(VornDownloadListModel, ReadsALongListAPageAtATime) {
    constexpr int32_t COUNT = 450;
    std::vector<int32_t> ids;
    for (int32_t id = COUNT; id >= 1; --id) {
        ids.push_back(id);
    }
    // The second page's downloads are gone by the time it is read.
    auto gone = [](int32_t id) { return id <= 250 && id > 50; };
    std::vector<size_t> pages;
    VornDownloadListModel model;
    VornDownloadListProxy proxy;
    proxy.setSourceModel(&model);
    model.SetIds(ids, [&](const std::vector<int32_t>& page) {
        pages.push_back(page.size());
        std::vector<VornDownloadListModel::Row> rows;
        for (int32_t id : page) {
            if (!gone(id)) {
                rows.push_back(makeRow(id, L"f.bin", id, "Misc", "Queued", id));
            }
        }
        return rows;
    });
    const int kPage = static_cast<int>(VornDownloadListModel::PAGE_ROWS);
    EXPECT_EQ(pages, (std::vector<size_t>{VornDownloadListModel::PAGE_ROWS}));
    EXPECT_EQ(proxy.rowCount(), kPage);
    EXPECT_EQ(model.RowOfId(30), -1);
    model.SetStatus(30, "47%", "", "");
    EXPECT_TRUE(proxy.canFetchMore(QModelIndex()));

    proxy.fetchMore(QModelIndex());
    EXPECT_EQ(pages, (std::vector<size_t>{200, 200, 50}));
    EXPECT_FALSE(proxy.canFetchMore(QModelIndex()));
    std::vector<int> expected;
    for (int32_t id : ids) {
        if (!gone(id)) {
            expected.push_back(id);
        }
    }
    EXPECT_EQ(shownIds(proxy), expected);
    ASSERT_NE(model.RowById(30), nullptr);
    EXPECT_EQ(model.RowById(30)->list.status, "Queued");
    EXPECT_EQ(model.RowById(COUNT - kPage), nullptr);
    EXPECT_EQ(model.RowOfId(1), static_cast<int>(expected.size()) - 1);

    // A new list starts again from its first page.
    model.SetIds({7, 8}, [](const std::vector<int32_t>& page) {
        std::vector<VornDownloadListModel::Row> rows;
        for (int32_t id : page) {
            rows.push_back(makeRow(id, L"g.bin", 1, "Misc", "", 1));
        }
        return rows;
    });
    EXPECT_EQ(shownIds(proxy), (std::vector<int>{7, 8}));
    EXPECT_EQ(model.RowOfId(300), -1);
    EXPECT_FALSE(proxy.canFetchMore(QModelIndex()));
}

// Ten thousand waiting downloads: the list starts with a page of them, newest first, each with its place
// in the line; scrolling down reads the rest in order, and the "Queued" filter lists them from the
// database.
TEST(VornMainWindow, TenThousandQueuedDownloadsAreReadAsTheListScrolls) {
    constexpr int32_t COUNT = 10000;
    {
        VornDatabase database;
        ASSERT_TRUE(database.Open(VornKnownFolders::DataFolder()));
        std::string stored;
        for (int32_t id : database.ListDownloadIds("all", "all", "id")) {
            stored += std::to_string(id) + ",";
        }
        database.DeleteDownloads(stored);
        VornDatabase::Transaction transaction(database);
        for (int32_t place = 1; place <= COUNT; ++place) {
            VornDownloadRecord record(database.ClaimNextId(),
                                      "http://127.0.0.1:9/queued/file" + std::to_string(place) + ".zip", "",
                                      8, 0, "normal");
            ASSERT_TRUE(database.AddDownload(record));
            ASSERT_TRUE(database.Enqueue(record.id, place));
        }
        ASSERT_TRUE(transaction.Commit());
    }
    VornMainWindow window(VornMainWindow::Options{0, false});
    window.Create(false);
    // Nothing starts: the list alone is looked at.
    window.PauseAll();
    window.resize(900, 500);
    window.show();
    QCoreApplication::processEvents();
    VornDownloadTable* table = window.Table();
    QAbstractItemModel* shown = table->model();
    EXPECT_EQ(window.Queue().WaitingCount(), static_cast<size_t>(COUNT));
    EXPECT_LT(shown->rowCount(), COUNT);
    ASSERT_GT(shown->rowCount(), 0);
    auto status = [&](int row) { return shown->index(row, VornDownloadListModel::STATUS).data().toString(); };
    auto name = [&](int row) { return shown->index(row, VornDownloadListModel::NAME).data().toString(); };
    EXPECT_EQ(name(0), QStringLiteral("file10000.zip"));
    EXPECT_EQ(status(0), QStringLiteral("Queued (10000)"));
    SaveScreenshot(&window, "main-window-10000-queued");

    for (int step = 0; step < COUNT && shown->rowCount() < COUNT; ++step) {
        table->scrollToBottom();
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(shown->rowCount(), COUNT);
    for (int row : {1, 250, 4999, COUNT - 1}) {
        EXPECT_EQ(name(row), QStringLiteral("file%1.zip").arg(COUNT - row)) << row;
        EXPECT_EQ(status(row), QStringLiteral("Queued (%1)").arg(COUNT - row)) << row;
    }
    table->scrollToBottom();
    SaveScreenshot(&window, "main-window-10000-queued-end");

    window.SelectCategory(40);
    EXPECT_GT(shown->rowCount(), 0);
    EXPECT_EQ(status(0), QStringLiteral("Queued (10000)"));

    std::string all;
    for (int32_t id : window.Database().ListDownloadIds("all", "all", "id")) {
        all += std::to_string(id) + ",";
    }
    window.Database().DeleteDownloads(all);
}
