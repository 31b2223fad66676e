// Keeps a resizable dialog's controls in place: each grows or moves with the client area as its
// dialog's resize map says, measured from where it was when the layout was recorded.
#pragma once

#include <windows.h>

#include <optional>
#include <span>
#include <vector>

namespace quillbox {

enum ResizeFlags : UINT {
    SizeX = 0x1,
    SizeY = 0x2,
    MoveX = 0x4,
    MoveY = 0x8,
    Repaint = 0x10,
    // Marker rows, with the control -1.
    BeginGroup = 0x1000,
    EndGroup = 0x2000,
};

struct ResizeMapEntry {
    int controlId;
    UINT flags;
};

inline constexpr int kSizeGripId = 0xE801;

struct ResizeData {
    int controlId;
    // The map's flags; on the first control of a group also 0x1000 and, in bits 16 to 23, the
    // number of its members; 0x4000 on the size grip.
    UINT flags;
    RECT recorded;
};

inline constexpr UINT kFirstOfGroup = 0x1000;
inline constexpr UINT kGripRow = 0x4000;

// Where a control goes when the client area is `dx` wider and `dy` higher than when recorded.
// `current` is where it is now. In a group, members share the group's growth in proportion, and
// `nextStart` is the recorded edge of the next member that this one must stay before.
RECT PositionControl(int dx, int dy, const RECT& current, const ResizeData& data, const RECT* group,
                     std::optional<int> nextStart);

class DialogResize {
public:
    void Init(HWND dialog, std::span<const ResizeMapEntry> map, bool addGripper,
              bool useMinTrackSize, DWORD forceStyle = 0);
    void OnSize(WPARAM type, LPARAM size);
    void UpdateLayout(int cx, int cy);
    // Writes the minimum track size when one is kept.
    void OnGetMinMaxInfo(MINMAXINFO* info) const;

    // What every resizable page answers alike: WM_SIZE, WM_GETMINMAXINFO and WM_STYLECHANGING,
    // which lets the page take part in its host's Tab order. Nothing for any other message.
    std::optional<INT_PTR> HandlePageMessage(UINT message, WPARAM wParam, LPARAM lParam);

    const std::vector<ResizeData>& rows() const { return rows_; }

private:
    void Place(int dx, int dy, const ResizeData& data, const RECT* group,
               std::optional<int> nextStart);
    std::optional<RECT> CurrentRect(int id) const;

    HWND dialog_ = nullptr;
    std::vector<ResizeData> rows_;
    SIZE client_{};
    POINT minTrack_{-1, -1};
    bool grip_ = false;
};

}  // namespace quillbox
