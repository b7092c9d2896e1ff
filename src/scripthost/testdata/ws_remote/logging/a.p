put(src, 'remote')
