#pragma once

#include "common/Scheduler.h"
#include "core/base/Controllers.h"

#include <functional>
#include <map>
#include <string>

class QWidget;

namespace kivo {

class KIVOSounds;
class NotificationCenter;

// What a page of the main window is made with: the controllers it reads (through their published state
// only), the main queue its page-activity actions run on, and the application's shared services.
struct PageEnvironment {
    Controllers controllers;
    Scheduler& main;
    KIVOSounds* sounds = nullptr;
    NotificationCenter* notifications = nullptr;
    // Hands an address to the system, which opens it; false when it could not.
    std::function<bool(const std::string& url)> openURL = {};
};

// Makes a page's view inside its container. The parent already carries the page's "kivoPageActive",
// theme and glass opacity, so a page-activity modifier made in the factory reads the right first value.
using PageFactory = std::function<QWidget*(const PageEnvironment& environment, QWidget* parent)>;

// The main window's feature pages, by sidebar title ("Displays", "Windows", "Mouse", "Keyboard",
// "Power"). Each feature adds its page once at start-up; a title without an entry shows a plain
// placeholder page. The sidebar's order, titles and symbols are the main window's own.
class PageRegistry {
  public:
    // Throws std::invalid_argument for an empty title, a title given twice or an empty factory.
    void add(const std::string& title, PageFactory factory);
    // The factory of a title, or nothing.
    const PageFactory* find(const std::string& title) const;

  private:
    std::map<std::string, PageFactory> factories_;
};

} // namespace kivo
