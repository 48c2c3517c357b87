#pragma once

#include <string>

// The category tree's items and the list filters they choose. Every item carries a parameter: 10, 20,
// 30, 40 for the roots (all, completed, unfinished, queued downloads), root + 1 to 6 for the categories
// below each (video, audio, compressed, documents, applications, other).
struct VornCategoryFilter {
    static constexpr int ROOT_COUNT = 4;
    static constexpr int CATEGORY_COUNT = 6;

    // "all", "complete", "incomplete" or "queued".
    std::string status = "all";
    // "all" or the category the database stores ("Video", ..., "Misc").
    std::string category = "all";

    // The filters of an item parameter; nothing for a parameter that names no item.
    static bool FromParameter(int parameter, VornCategoryFilter& filter);
    static int RootParameter(int root) { return (root + 1) * 10; }
    // The tree's texts: root 0-3, category 0-5.
    static const char* RootText(int root);
    static const char* CategoryText(int category);
};
