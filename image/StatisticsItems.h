// SPDX-License-Identifier: GPL-3.0-or-later
// The statistics window's items and the stored list of the ones shown, without a window.
#pragma once

#include <string>
#include <vector>

class CImagePlane;

inline constexpr int kStatisticsItemCount = 9;
inline constexpr int kMaxDisplayedItems = 100;
inline constexpr const char* kEmptyStatisticsLine = "Empty.";

// Menu name of item 0 ... 8.
const char* StatisticsItemName(int item);

// The line of item 0 ... 8 for an image with the given title and plane; without a plane (no
// image window, or one without an image) the item's Unknown form. The Filename line needs only
// the title, so hasDocument tells whether there is an image window at all.
std::string StatisticsItemLine(int item, bool hasDocument, const std::string& title,
                               const CImagePlane* plane);

// The widest line each numeric item can show (largest values, five-digit coordinates, the
// longest exposure a grab can set), so the window is sized once for any image.
std::vector<std::string> WidestStatisticsLines();

// Adds an item to the displayed list unless it is listed already, negative, or the list is full.
bool AddDisplayedItem(std::vector<int>& items, int item);

// "DisplayedItemsList": numbers joined by ","; each piece reads like a C decimal ("12abc" is 12,
// "abc" and "" are 0), so at least item 0 is shown.
std::vector<int> ParseDisplayedItems(const std::string& text);
std::string FormatDisplayedItems(const std::vector<int>& items);
