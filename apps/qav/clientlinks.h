#pragma once
// The session's telephony binding, routing rules, service link and archive link as the main
// window sees them.
#include "shell/phonelink.h"

#include <memory>

namespace qav {

class TDM;
class TMainForm;

// Owns the adapters; they live as long as the main window uses them.
class ClientLinks {
public:
    ClientLinks(TDM& dm, TMainForm& mainForm);
    ~ClientLinks();

private:
    struct Phone;
    struct Routing;
    struct Service;
    struct Archive;
    std::unique_ptr<Phone> FPhone;
    std::unique_ptr<Routing> FRouting;
    std::unique_ptr<Service> FService;
    std::unique_ptr<Archive> FArchive;
    TMainForm& FMainForm;
};

} // namespace qav
