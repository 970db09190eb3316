// The selector's window in FLTK, laid out in dialog units as a small fixed dialog.
#pragma once

#include <FL/Fl_RGB_Image.H>

#include <memory>
#include <string>
#include <vector>

#include "admin/SelectorView.h"

class Fl_Box;
class Fl_Double_Window;
class Fl_Input_Choice;
class Fl_Widget;
struct Fl_Menu_Item;

class AdminDialog final : public SelectorView {
  public:
    AdminDialog();
    ~AdminDialog() override;
    bool Show(std::u16string& fileName, const std::vector<std::u16string>& recent,
              const std::u16string& problem) override;

  private:
    static void OnOk(Fl_Widget* widget, void* dialog);
    static void OnCancel(Fl_Widget* widget, void* dialog);
    static void OnBrowse(Fl_Widget* widget, void* dialog);
    static void OnRecentPicked(Fl_Widget* widget, void* index);
    void SetRecent(const std::vector<std::u16string>& recent);

    std::unique_ptr<Fl_Double_Window> window_;
    Fl_Input_Choice* combo_ = nullptr;
    Fl_Box* message_ = nullptr;
    std::unique_ptr<Fl_RGB_Image> icon_;
    std::string messageText_;
    // The drop-down's entries (UTF-8), their menu labels and the menu built over them.
    std::vector<std::string> entries_;
    std::vector<std::string> labels_;
    std::vector<Fl_Menu_Item> items_;
    bool accepted_ = false;
};
