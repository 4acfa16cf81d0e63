// The form's logic as the view's tests play it: it records what it hears and
// answers a double-click on a bit as the window's logic does (the bit flips
// in its image, the grid shows the image again).
#pragma once

#include "FormWin32.h"

#include <array>
#include <string>
#include <vector>

struct TStandIn : form::IFormEvents {
    TFormWin32* view = nullptr;
    std::vector<std::string> heard;
    std::array<uint8_t, 16> di{}, dout{};
    int count = 8;
    bool closes = true;

    void Clicked(std::string_view control) override { heard.push_back("click " + std::string(control)); }
    void KeyClicked(int key) override { heard.push_back("key " + std::to_string(key)); }
    void CellDoubleClicked(std::string_view grid, int row, int column) override {
        heard.push_back("dblclick " + std::string(grid) + " " + std::to_string(row) + "," +
                        std::to_string(column));
        if (!form::IsBitCell(row, column) || row > 16) return;
        auto& image = grid == "grdMemoryDI" ? di : dout;
        const int bit = form::FlippedBit(view->CellText(grid, row, column));
        uint8_t& byte = image[static_cast<size_t>(row - 1)];
        byte = static_cast<uint8_t>(bit ? byte | (1 << (column - 1)) : byte & ~(1 << (column - 1)));
        ShowImages();
    }
    bool CloseAsked() override {
        heard.push_back("close");
        return closes;
    }
    void ShowImages() {
        view->SetGridRows("grdMemoryDI", [this](int i) { return di[static_cast<size_t>(i)]; }, count);
        view->SetGridRows("grdMemoryDO", [this](int i) { return dout[static_cast<size_t>(i)]; }, count);
    }
};
