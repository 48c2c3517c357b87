/*
 * Turns the tree items' numeric parameters into the status and category strings the list query
 * filters on, and supplies the tree's display texts. The lookup tables are indexed by the same
 * root and category numbers that RootParameter and the category offset encode.
 */
#include "ui-model/VornCategoryFilter.h"

bool VornCategoryFilter::FromParameter(int parameter, VornCategoryFilter& filter) {
    // Accepts 10 to 46 with a units digit of 6 at most, so both table indexes stay in range. For
    // example, 25 gives statuses[1] "complete" and categories[5] "Application", and 30 gives
    // "incomplete" and "all".
    if (parameter < 10 || parameter > ROOT_COUNT * 10 + CATEGORY_COUNT || parameter % 10 > CATEGORY_COUNT) {
        return false;
    }
    static const char* const statuses[ROOT_COUNT] = {"all", "complete", "incomplete", "queued"};
    static const char* const categories[CATEGORY_COUNT + 1] = {
        "all", "Video", "Audio", "Compressed", "Document", "Application", "Misc"};
    filter.status = statuses[parameter / 10 - 1];
    filter.category = categories[parameter % 10];
    return true;
}

const char* VornCategoryFilter::RootText(int root) {
    static const char* const texts[ROOT_COUNT] = {"All downloads", "Completed", "Unfinished", "Queued"};
    return root >= 0 && root < ROOT_COUNT ? texts[root] : "";
}

const char* VornCategoryFilter::CategoryText(int category) {
    static const char* const texts[CATEGORY_COUNT] = {"Video",     "Audio",        "Compressed",
                                                      "Documents", "Applications", "Other"};
    return category >= 0 && category < CATEGORY_COUNT ? texts[category] : "";
}
