// The selector's window: label, editable sorted drop-down, Browse, OK and Cancel.
#include "admin/AdminDialog.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Input_Choice.H>
#include <FL/Fl_Menu_Button.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Pixmap.H>
#include <FL/Fl_Return_Button.H>
#include <FL/filename.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cstdint>

#include "admin/QuorlinWinCEAdmin.xpm"
#include "admin/browse_filter.h"
#include "platform/win32/codepage.h"

namespace {

// The layout is kept in dialog units, so the proportions stay those of the selector's
// template; two pixels a unit reads well at the toolkit's default font.
constexpr int X(int dialogUnits) {
    return dialogUnits * 2;
}
constexpr int Y(int dialogUnits) {
    return dialogUnits * 2;
}
constexpr int kTextSize = 13;
constexpr int kMessageHeight = 44;

// A label whose "&" letter moves the focus to the control it names, as in a Windows dialog.
class ShortcutLabel : public Fl_Box {
  public:
    ShortcutLabel(int x, int y, int w, int h, const char* text) : Fl_Box(x, y, w, h, text) {
        set_flag(SHORTCUT_LABEL);
        align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    }
    void target(Fl_Widget* widget) { target_ = widget; }
    int handle(int event) override {
        if (event == FL_SHORTCUT && target_ != nullptr && test_shortcut()) {
            target_->take_focus();
            return 1;
        }
        return Fl_Box::handle(event);
    }

  private:
    Fl_Widget* target_ = nullptr;
};

// An editable drop-down whose list opens below the whole box, as wide as the box, like a
// Windows combo box (FLTK opens it at the arrow button).
class RecentCombo : public Fl_Input_Choice {
  public:
    RecentCombo(int x, int y, int w, int h) : Fl_Input_Choice(x, y, w, h) {}
    int handle(int event) override {
        Fl_Menu_Button* button = menubutton();
        if (event == FL_PUSH && Fl::event_inside(button)) {
            if (button->menu() == nullptr || button->menu()->text == nullptr) return 1;
            const Fl_Menu_Item* item =
                button->menu()->pulldown(x(), y(), w(), h(), nullptr, button);
            if (item != nullptr) button->picked(item);
            return 1;
        }
        return Fl_Input_Choice::handle(event);
    }
};

// Menu labels draw "&" as an underline and a leading "@" as a symbol; paths show both as typed.
std::string MenuLabel(const std::string& text) {
    std::string label;
    for (char c : text) {
        if (c == '&' || c == '@') label.push_back(c);
        label.push_back(c);
    }
    return label;
}

// Sorted as a Windows sorted combo box sorts: without regard to case first.
bool ListOrder(const std::string& a, const std::string& b) {
    auto lower = [](std::string s) {
        for (char& c : s) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return s;
    };
    const std::string la = lower(a), lb = lower(b);
    return la != lb ? la < lb : a < b;
}

}  // namespace

AdminDialog::AdminDialog() {
    window_ = std::make_unique<Fl_Double_Window>(X(160), Y(63), "Brevane Quorlin WinCEAdmin");
    window_->callback(OnCancel, this);  // closing the window or Escape is Cancel

    auto* label = new ShortcutLabel(X(7), Y(7), X(74), Y(8), "&Configuration file name:");
    label->labelsize(kTextSize);

    // 148 x 97 units is the drop-down's extent; the closed box is one text line high.
    combo_ = new RecentCombo(X(7), Y(18), X(148), Y(12));
    combo_->textsize(kTextSize);
    combo_->menubutton()->textsize(kTextSize);
    label->target(combo_->input());

    auto* browse = new Fl_Button(X(7), Y(43), X(40), Y(13), "&Browse...");
    browse->labelsize(kTextSize);
    browse->callback(OnBrowse, this);
    auto* ok = new Fl_Return_Button(X(73), Y(43), X(40), Y(13), "OK");
    ok->labelsize(kTextSize);
    ok->callback(OnOk, this);
    auto* cancel = new Fl_Button(X(115), Y(43), X(40), Y(13), "Cancel");
    cancel->labelsize(kTextSize);
    cancel->callback(OnCancel, this);

    // Why the last OK did not save; shown below the buttons only when there is something to say.
    message_ = new Fl_Box(X(7), Y(63) - 4, X(146), kMessageHeight);
    message_->labelsize(kTextSize - 1);
    message_->labelcolor(FL_DARK_RED);
    message_->align(FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
    message_->hide();
    window_->end();
    window_->set_modal();

    Fl_Pixmap pixmap(quorlin_admin_xpm);
    icon_ = std::make_unique<Fl_RGB_Image>(&pixmap, FL_GRAY);
    window_->icon(icon_.get());
}

AdminDialog::~AdminDialog() = default;

void AdminDialog::SetRecent(const std::vector<std::u16string>& recent) {
    entries_.clear();
    for (const std::u16string& entry : recent) entries_.push_back(Utf16ToUtf8(entry));
    std::sort(entries_.begin(), entries_.end(), ListOrder);
    labels_.clear();
    for (const std::string& entry : entries_) labels_.push_back(MenuLabel(entry));
    // Items are made by hand: Fl_Menu_::add() would take every "/" of a path for a submenu.
    items_.assign(entries_.size() + 1, Fl_Menu_Item{});
    for (size_t i = 0; i < entries_.size(); ++i) {
        items_[i].text = labels_[i].c_str();
        items_[i].callback_ = OnRecentPicked;
        items_[i].user_data_ = reinterpret_cast<void*>(static_cast<std::intptr_t>(i));
        items_[i].labelsize_ = kTextSize;
        items_[i].labelcolor_ = FL_FOREGROUND_COLOR;
    }
    combo_->menu(items_.data());
    combo_->user_data(this);
}

bool AdminDialog::Show(std::u16string& fileName, const std::vector<std::u16string>& recent,
                       const std::u16string& problem) {
    SetRecent(recent);
    const std::string text = Utf16ToUtf8(fileName);
    combo_->value(text.c_str());
    messageText_ = Utf16ToUtf8(problem);
    message_->label(messageText_.c_str());
    if (problem.empty()) {
        message_->hide();
        window_->size(X(160), Y(63));
    } else {
        // As tall as the wrapped reason needs, at least the room of three lines.
        fl_open_display();
        fl_font(message_->labelfont(), message_->labelsize());
        int width = message_->w(), height = 0;
        fl_measure(messageText_.c_str(), width, height);
        height = std::max(height + 4, kMessageHeight);
        message_->size(message_->w(), height);
        message_->show();
        window_->size(X(160), Y(63) + height);
    }
    accepted_ = false;
    window_->show();
    // The edit field has the focus with its text selected, so typing replaces it.
    combo_->input()->take_focus();
    combo_->input()->position(combo_->input()->size(), 0);
    while (window_->shown()) Fl::wait();
    if (accepted_) fileName = Utf8ToUtf16(combo_->value());
    return accepted_;
}

void AdminDialog::OnOk(Fl_Widget*, void* dialog) {
    auto* self = static_cast<AdminDialog*>(dialog);
    self->accepted_ = true;
    self->window_->hide();
}

void AdminDialog::OnCancel(Fl_Widget*, void* dialog) {
    static_cast<AdminDialog*>(dialog)->window_->hide();
}

// The toolkit's file chooser has no read-only box, so there is none to hide. No default
// extension and no initial file: the operator picks any configuration file, wherever it lies.
void AdminDialog::OnBrowse(Fl_Widget*, void* dialog) {
    auto* self = static_cast<AdminDialog*>(dialog);
    const std::string filter = ToolkitFilter(kBrowseFilter);
    Fl_File_Chooser chooser(nullptr, filter.c_str(), Fl_File_Chooser::SINGLE, "Open");
    chooser.preview(0);
    chooser.show();
    while (chooser.shown()) Fl::wait();
    if (chooser.value() == nullptr) return;
    char path[FL_PATH_MAX];
    fl_filename_absolute(path, sizeof path, chooser.value());
    self->combo_->value(path);
    self->combo_->input()->take_focus();
}

void AdminDialog::OnRecentPicked(Fl_Widget* widget, void* index) {
    auto* self = static_cast<AdminDialog*>(widget->parent()->user_data());
    const auto i = static_cast<size_t>(reinterpret_cast<std::intptr_t>(index));
    self->combo_->value(self->entries_[i].c_str());
    self->combo_->input()->take_focus();
}
