// The recorder's user accounts as the users endpoint sees them.
//
// Every method runs on the service thread, like everything that touches the
// configuration tree.
#pragma once

#include "QVLib/Container/Container.h"

namespace QVLib::Recorder::CRUD {

class IRecorderUsers {
  public:
    virtual ~IRecorderUsers() = default;

    // A new Container with one child per user (the cloud service's own users
    // left out): the user's parameters without its password hash, and one
    // child per item the user is given, carrying only that item's Id.
    virtual AutoContainer listUsers() = 0;

    // Adds a user from Name, Role, Password (the clear text, stored only as a
    // hash) and the Ids of the given Container's children. A user without a
    // Role gets a restricted one. The new user's Id is written back into the
    // given Container. 0, or a negative code of the implementation.
    virtual int addUser(Container* user) = 0;

    // Removes the user with that Id. 0, or a negative code.
    virtual int removeUser(int userId) = 0;

    // Changes the user named by the given Container's Id: the password when
    // Password is given, Role and Name when given, and the items when
    // children are given (a user whose Role ends up 0 keeps none). 0, or a
    // negative code.
    virtual int updateUser(Container* user) = 0;
};

}  // namespace QVLib::Recorder::CRUD
