// The viewer's hold on the shared area and its event: created when no client has
// made them yet, checked before use, released when the viewer ends.
#pragma once

#include <windows.h>

#include <EsSharedArea.h>

#include <string>

namespace vantescp {

class SharedArea {
public:
    SharedArea() = default;
    ~SharedArea();
    SharedArea(SharedArea&& other) noexcept;
    SharedArea& operator=(SharedArea&& other) noexcept;
    SharedArea(const SharedArea&) = delete;
    SharedArea& operator=(const SharedArea&) = delete;

    // Creates or opens the area `name` and its event. On failure returns false and
    // says why in *error.
    bool Open(const std::string& name, std::string* error);

    tEsSharedArea* Area() const { return m_area; }
    HANDLE Event() const { return m_event; }
    bool IsOpen() const { return m_area != nullptr; }
    // True when no client had made the area yet and this viewer created it.
    bool Created() const { return m_created; }

private:
    void Close();

    HANDLE m_mapping = nullptr;
    HANDLE m_event = nullptr;
    tEsSharedArea* m_area = nullptr;
    bool m_created = false;
};

}  // namespace vantescp
