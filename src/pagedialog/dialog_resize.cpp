#include "pagedialog/dialog_resize.h"

namespace quillbox {
namespace {

RECT RectInClient(HWND dialog, HWND control) {
    RECT rect{};
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

int GroupCount(UINT flags) {
    return static_cast<int>((flags >> 16) & 0xFF);
}

}  // namespace

RECT PositionControl(int dx, int dy, const RECT& current, const ResizeData& data, const RECT* group,
                     std::optional<int> nextStart) {
    RECT rect = current;
    const RECT& recorded = data.recorded;
    const UINT flags = data.flags;
    const auto axis = [&](LONG& low, LONG& high, LONG recordedLow, LONG recordedHigh, LONG groupLow,
                          LONG groupHigh, int delta, UINT size, UINT move) {
        if (!(flags & (size | move))) return;
        if (!group) {
            high = recordedHigh + delta;
            if (flags & move) low = high - (recordedHigh - recordedLow);
            return;
        }
        const int extent = groupHigh - groupLow;
        if (extent == 0) return;
        const auto scale = [&](LONG edge) {
            return groupLow + MulDiv(edge - groupLow, extent + delta, extent);
        };
        low = scale(recordedLow);
        if (!(flags & size)) {
            high = low + (recordedHigh - recordedLow);
        } else if (nextStart) {
            high = scale(*nextStart) - (*nextStart - recordedHigh);
        } else {
            high = scale(recordedHigh);
        }
    };
    const LONG groupLeft = group ? group->left : 0, groupRight = group ? group->right : 0;
    const LONG groupTop = group ? group->top : 0, groupBottom = group ? group->bottom : 0;
    axis(rect.left, rect.right, recorded.left, recorded.right, groupLeft, groupRight, dx, SizeX,
         MoveX);
    axis(rect.top, rect.bottom, recorded.top, recorded.bottom, groupTop, groupBottom, dy, SizeY,
         MoveY);
    return rect;
}

void DialogResize::Init(HWND dialog, std::span<const ResizeMapEntry> map, bool addGripper,
                        bool useMinTrackSize, DWORD forceStyle) {
    dialog_ = dialog;
    const DWORD style = static_cast<DWORD>(GetWindowLongW(dialog, GWL_STYLE));
    if ((style & forceStyle) != forceStyle) SetWindowLongW(dialog, GWL_STYLE, style | forceStyle);

    // A repeated initialisation removes the grip that it made before.
    if (HWND grip = GetDlgItem(dialog, kSizeGripId);
        grip && !rows_.empty() && (rows_.front().flags & kGripRow)) {
        DestroyWindow(grip);
    }
    rows_.clear();
    minTrack_ = {-1, -1};
    RECT client{};
    GetClientRect(dialog, &client);
    client_ = {client.right - client.left, client.bottom - client.top};
    grip_ = false;

    if (addGripper && !GetDlgItem(dialog, kSizeGripId)) {
        HWND grip = CreateWindowExW(0, L"SCROLLBAR", nullptr, 0x5400001C, client.left, client.top,
                                    client.right - client.left, client.bottom - client.top, dialog,
                                    reinterpret_cast<HMENU>(kSizeGripId), nullptr, nullptr);
        if (grip) {
            grip_ = true;
            rows_.push_back(
                {kSizeGripId, MoveX | MoveY | Repaint | kGripRow, RectInClient(dialog, grip)});
        }
    }

    if (useMinTrackSize) {
        RECT rect{};
        if (GetWindowLongW(dialog, GWL_STYLE) & WS_CHILD) {
            GetClientRect(dialog, &rect);
        } else {
            GetWindowRect(dialog, &rect);
        }
        minTrack_ = {rect.right - rect.left, rect.bottom - rect.top};
    }

    constexpr size_t kNoGroup = SIZE_MAX;
    size_t groupStart = kNoGroup;
    bool firstOfGroup = false;
    for (const ResizeMapEntry& entry : map) {
        if (entry.controlId == -1) {
            if (entry.flags == 0) break;
            if (entry.flags & BeginGroup) {
                groupStart = rows_.size();
                firstOfGroup = true;
            } else if ((entry.flags & EndGroup) && groupStart != kNoGroup) {
                if (groupStart < rows_.size()) {
                    rows_[groupStart].flags |= static_cast<UINT>(rows_.size() - groupStart) << 16;
                }
                groupStart = kNoGroup;
            }
            continue;
        }
        HWND control = GetDlgItem(dialog, entry.controlId);
        if (!control) continue;
        UINT flags = entry.flags;
        if (firstOfGroup) flags |= kFirstOfGroup;
        firstOfGroup = false;
        rows_.push_back({entry.controlId, flags, RectInClient(dialog, control)});
    }
}

void DialogResize::OnSize(WPARAM type, LPARAM size) {
    if (grip_) {
        if (HWND grip = GetDlgItem(dialog_, kSizeGripId)) {
            if (type == SIZE_MAXIMIZED) ShowWindow(grip, SW_HIDE);
            if (type == SIZE_RESTORED) ShowWindow(grip, SW_SHOW);
        }
    }
    if (type == SIZE_MINIMIZED) return;
    UpdateLayout(static_cast<short>(LOWORD(size)), static_cast<short>(HIWORD(size)));
}

void DialogResize::UpdateLayout(int cx, int cy) {
    if (!dialog_) return;
    if ((GetWindowLongW(dialog_, GWL_STYLE) & WS_CHILD) && minTrack_.x != -1 && minTrack_.y != -1) {
        cx = std::max<int>(cx, minTrack_.x);
        cy = std::max<int>(cy, minTrack_.y);
    }
    const bool visible = IsWindowVisible(dialog_);
    if (visible) SendMessageW(dialog_, WM_SETREDRAW, FALSE, 0);

    const int dx = cx - client_.cx, dy = cy - client_.cy;
    for (size_t i = 0; i < rows_.size();) {
        const ResizeData& first = rows_[i];
        const int count = (first.flags & kFirstOfGroup) ? GroupCount(first.flags) : 0;
        if (count <= 1 || i + count > rows_.size()) {
            Place(dx, dy, first, nullptr, std::nullopt);
            ++i;
            continue;
        }
        RECT group = first.recorded;
        for (int j = 1; j < count; ++j) UnionRect(&group, &group, &rows_[i + j].recorded);
        for (int j = 0; j < count; ++j) {
            const ResizeData& member = rows_[i + j];
            std::optional<int> nextStart;
            if (j + 1 < count) {
                const ResizeData& next = rows_[i + j + 1];
                const auto mine = CurrentRect(member.controlId);
                const auto theirs = CurrentRect(next.controlId);
                if (mine && theirs) {
                    if ((member.flags & SizeX) && (next.flags & SizeX) &&
                        theirs->left >= mine->right) {
                        nextStart = next.recorded.left;
                    } else if ((member.flags & SizeY) && (next.flags & SizeY) &&
                               theirs->top >= mine->bottom) {
                        nextStart = next.recorded.top;
                    }
                }
            }
            Place(dx, dy, member, &group, nextStart);
        }
        i += count;
    }

    if (visible) {
        SendMessageW(dialog_, WM_SETREDRAW, TRUE, 0);
        RedrawWindow(dialog_, nullptr, nullptr,
                     RDW_ERASE | RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    }
}

void DialogResize::Place(int dx, int dy, const ResizeData& data, const RECT* group,
                         std::optional<int> nextStart) {
    const auto current = CurrentRect(data.controlId);
    if (!current) return;
    HWND control = GetDlgItem(dialog_, data.controlId);
    const RECT rect = PositionControl(dx, dy, *current, data, group, nextStart);
    if (data.flags & Repaint) InvalidateRect(control, nullptr, TRUE);
    if (data.flags & (SizeX | SizeY | MoveX | MoveY | Repaint)) {
        SetWindowPos(control, nullptr, rect.left, rect.top, rect.right - rect.left,
                     rect.bottom - rect.top, SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

std::optional<RECT> DialogResize::CurrentRect(int id) const {
    HWND control = GetDlgItem(dialog_, id);
    if (!control) return std::nullopt;
    return RectInClient(dialog_, control);
}

void DialogResize::OnGetMinMaxInfo(MINMAXINFO* info) const {
    if (info && minTrack_.x != -1 && minTrack_.y != -1) info->ptMinTrackSize = minTrack_;
}

std::optional<INT_PTR> DialogResize::HandlePageMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SIZE:
            OnSize(wParam, lParam);
            return 0;
        case WM_GETMINMAXINFO:
            OnGetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(lParam));
            return 0;
        case WM_STYLECHANGING:
            if (wParam != static_cast<WPARAM>(GWL_EXSTYLE)) return 1;
            reinterpret_cast<STYLESTRUCT*>(lParam)->styleNew |= WS_EX_CONTROLPARENT;
            return 0;
        default:
            return std::nullopt;
    }
}

}  // namespace quillbox
