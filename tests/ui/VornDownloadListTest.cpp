// The download list: the category tree's filters, the header's sort suffixes and order, the size column.
#include "tests/ui/support/UiTest.h"

#include "engine/VornEngineTypes.h"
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
    row.fileSize = size;
    row.lastTry = lastTry;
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
