put(src, 'logging')
