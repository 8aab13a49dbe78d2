// SPDX-License-Identifier: GPL-3.0-or-later
// Dialog units: layouts are written in quarters of the font's average character width and eighths
// of its height, so the windows keep their proportions with whatever font is in use.
#pragma once

#include <QFont>
#include <QRect>

class DialogUnits {
  public:
    explicit DialogUnits(const QFont& font);

    int X(int units) const;
    int Y(int units) const;
    QRect Rect(int x, int y, int width, int height) const;

  private:
    int baseX_;
    int baseY_;
};
