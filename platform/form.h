// Forms: objects whose components exist before FormCreate runs.
#pragma once

#include <exception>
#include <memory>
#include <utility>

#include "platform/application.h"

namespace plat {

// A form: its components are members, so they exist before FormCreate runs.
// createForm<T>(args) constructs the object, then runs FormCreate; an error
// in FormCreate is shown with its text and the form still exists.
class Form {
 public:
  virtual ~Form() = default;
  virtual void FormCreate() {}
};

template <class T, class... Args>
std::unique_ptr<T> createForm(Args&&... args) {
  auto form = std::make_unique<T>(std::forward<Args>(args)...);
  try {
    form->FormCreate();
  } catch (const std::exception& e) {
    Application::instance().showException(e);
  }
  return form;
}

}  // namespace plat
