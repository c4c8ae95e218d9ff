// Per-class object pools for the state objects: four of them are made and
// dropped on every paint, so they come from a pool instead of the heap.
#pragma once

#include <boost/bind/bind.hpp>
#include <boost/cast.hpp>
#include <boost/pool/object_pool.hpp>
#include <boost/shared_ptr.hpp>
#include <new>

#include "Common/Utils/OpenGL/AbstractOglState.h"

template <typename T, typename Base>
class PoolFactory : public Base {
public:
    // A new T from T's pool; dropping the last pointer gives it back. Raises
    // std::bad_alloc when the pool cannot grow, never hands out a null object.
    static boost::shared_ptr<T> create() {
        T* object = pool.construct();
        if (object == nullptr) throw std::bad_alloc();
        return boost::shared_ptr<T>(object, boost::bind(&AbstractOglState::release, boost::placeholders::_1));
    }

    void release() override { pool.destroy(boost::polymorphic_downcast<T*>(this)); }

    // Objects still taken when the program exits are destroyed with the pool.
    static boost::object_pool<T> pool;
};

template <typename T, typename Base>
boost::object_pool<T> PoolFactory<T, Base>::pool;
