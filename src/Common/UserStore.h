#pragma once

#include <QString>

#include <memory>

class QSettings;

// The program's store in the desktop's per-user settings ("Pavona Software/pavona-weibo.conf"
// in the settings folder): the cookie policies and the folder last chosen. QSettings trusts
// the stored values it finds there, so the store is looked at as text first; one that holds
// what this program never writes is moved aside, and the defaults apply.
class UserStore final
{
public:
    static constexpr const char *kOrganization = "Pavona Software";
    static constexpr const char *kApplication = "pavona-weibo";

    // Null when the store can be neither read nor moved aside: nothing is kept this run.
    static std::unique_ptr<QSettings> open();
    static QString path();

private:
    UserStore() = delete;
};
