// The form's logic as the view's tests play it: it records what it hears and
// answers a double-click on a bit as the window's logic does (the bit flips
// in its image, the grid shows the image again). Asked for the link's
// dialog, it opens it on its stand-in link (TStandInLink), which records the
// dialog's operations and refuses what the link refuses, with its texts.
#pragma once

#include "FormWin32.h"

#include <array>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

struct TStandInLink : form::ILinkDialogEvents {
    std::vector<std::string> heard;
    form::TLinkShown shown;
    int nextFault = 1;

    form::TLinkShown Shown() const override { return shown; }
    void StartRecording(std::string_view file) override {
        heard.push_back("record " + std::string(file));
        if (file.empty() || file.find("nowhere") != std::string_view::npos)
            throw std::runtime_error("Cannot open " + std::string(file) + ": No such file or directory");
        shown.recordingFile = file;
    }
    void StopRecording() override {
        heard.push_back("record off");
        shown.recordingFile.clear();
    }
    void AddFault(std::string_view spec) override {
        heard.push_back("fault " + std::string(spec));
        if (spec.find("p=2") != std::string_view::npos)
            throw std::invalid_argument("p=2: must be a probability from 0 to 1");
        std::string fault = "#";
        fault += std::to_string(nextFault++);
        fault += ' ';
        fault += spec;
        shown.faults.push_back(fault);
    }
    void ClearFaults() override {
        heard.push_back("clear faults");
        shown.faults.clear();
    }
};

struct TStandIn : form::IFormEvents {
    TFormWin32* view = nullptr;
    std::vector<std::string> heard;
    std::array<uint8_t, 16> di{}, dout{};
    int count = 8;
    bool closes = true;
    TStandInLink link;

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
    void LinkDialogAsked() override {
        heard.push_back("link dialog");
        view->ShowLinkDialog(link);
        heard.push_back("link dialog closed");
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
